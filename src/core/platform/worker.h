#pragma once

#include <QFuture>
#include <QPromise>
#include <QThreadPool>

#include <qcoro/qcorofuture.h>
#include <qcoro/qcorotask.h>

#include <exception>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

// Work that would hold the interface thread longer than a frame (reading and decoding the
// library, writing and flushing it to disk) runs on the shared thread pool; the awaiting
// coroutine resumes on its own thread with the result, handed over in one move, or with the
// work's exception rethrown.
//
// The work must not touch objects the interface thread may change meanwhile: hand it copies.
namespace worker_detail {

template <typename T> struct Outcome {
    std::optional<T> value;
    std::exception_ptr error;
};

template <> struct Outcome<void> { std::exception_ptr error; };

} // namespace worker_detail

template <typename F, typename T = std::invoke_result_t<F>> QCoro::Task<T> onWorker(F work) {
    auto outcome = std::make_shared<worker_detail::Outcome<T>>();
    auto promise = std::make_shared<QPromise<void>>();
    QFuture<void> finished = promise->future();
    promise->start();
    QThreadPool::globalInstance()->start([promise, outcome, work = std::move(work)]() mutable {
        try {
            if constexpr (std::is_void_v<T>)
                work();
            else
                outcome->value.emplace(work());
        } catch (...) {
            outcome->error = std::current_exception();
        }
        // Finishing publishes the outcome to the waiting thread.
        promise->finish();
    });
    co_await finished;
    if (outcome->error)
        std::rethrow_exception(outcome->error);
    if constexpr (!std::is_void_v<T>)
        co_return std::move(*outcome->value);
}
