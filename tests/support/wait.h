#pragma once

#include "support/await.h"

// The older name of await(): runs the task to its end and rethrows what it threw.
template <class T> T waitOrThrow(QCoro::Task<T> task) { return await(std::move(task)); }
