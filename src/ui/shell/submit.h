#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>

class AppLocalizations;

// What a screen that sends a request keeps: one busy flag and one error text.
struct SubmitForm {
    std::function<void(bool busy)> setBusy;
    std::function<void(const QString& error)> setError;
    const AppLocalizations* l10n = nullptr;
};

// Sends one request of a form: the form turns busy and its error is cleared; then `request`
// runs. When the form (`guard`) is still there afterwards, busy ends and a refusal of the server
// (an ApiException) becomes the form's error text in the user's language. True when the request
// succeeded and the form is still there, so the caller may go on with its result. Any other
// failure is a programming error: busy ends and it propagates.
QCoro::Task<bool> submit(QPointer<QObject> guard, SubmitForm form,
                         std::function<QCoro::Task<>()> request);
