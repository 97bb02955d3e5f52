/*
 * Wraps one form request: busy on and the error cleared before it, then busy off and any server
 * refusal shown as text.
 */
#include "shell/submit.h"

#include "data/api_exception.h"
#include "l10n/error_messages.h"

#include <optional>

QCoro::Task<bool> submit(QPointer<QObject> guard, SubmitForm form,
                         std::function<QCoro::Task<>()> request) {
    form.setBusy(true);
    form.setError({});
    std::optional<ApiException> failure;
    try {
        auto sent = request();
        co_await sent;
    } catch (const ApiException& error) {
        failure = error;
    } catch (...) {
        if (guard)
            form.setBusy(false);
        throw;
    }
    // Once the guard is gone, the form is left untouched, still busy, and false is returned.
    if (!guard)
        co_return false;
    form.setBusy(false);
    if (failure) {
        form.setError(apiErrorMessage(*form.l10n, *failure));
        co_return false;
    }
    co_return true;
}
