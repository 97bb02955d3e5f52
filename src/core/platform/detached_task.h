#pragma once

#include <qcoro/qcorotask.h>

// Runs a coroutine nobody awaits. QCoro drops the exception of a task left alone, so this one
// catches it and writes it to the error output with `what` naming the work; a programming error
// is then at least seen. Every fire-and-forget task of the program goes through here.
//
// The one form for asynchronous work of a widget: a `static` member function that takes a
// `QPointer` to the widget by value and checks it after every `co_await`, started with
// `runDetached(_work(QPointer(this), …), "what")`.
void runDetached(QCoro::Task<> task, const char* what);
