/*
 * Wraps a task in a coroutine that catches anything the task throws and logs it under the caller's
 * label.
 */
#include "platform/detached_task.h"

#include <QtGlobal>

#include <exception>

namespace {

QCoro::Task<> _reported(QCoro::Task<> task, const char* what) {
    try {
        co_await std::move(task);
    } catch (const std::exception& error) {
        qWarning("%s: %s", what, error.what());
    } catch (...) {
        qWarning("%s: unexpected failure", what);
    }
}

} // namespace

void runDetached(QCoro::Task<> task, const char* what) {
    // The wrapper's own task is dropped here. Its catch blocks are what keep failures from going
    // unseen.
    _reported(std::move(task), what);
}
