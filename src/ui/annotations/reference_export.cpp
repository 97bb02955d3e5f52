/*
 * Provides two coroutine helpers for exporting references. One offers BibTeX or RIS in a popup
 * menu anchored to a widget and returns the chosen value. The other runs a server fetch through
 * the library controller, saves the bytes through the platform's save action and reports the
 * outcome in a snack bar on the owner. Both hold widgets through QPointer and stop quietly when a
 * widget is gone after an await.
 */
#include "annotations/reference_export.h"

#include "l10n/app_localizations.h"
#include "l10n/error_messages.h"
#include "l10n/locale_controller.h"
#include "l10n/reference_texts.h"
#include "state/library_controller.h"
#include "widgets/dialog.h"
#include "widgets/popup_menu.h"
#include "widgets/snack_bar.h"

#include <QFileInfo>
#include <QUrl>

#include <memory>

QCoro::Task<std::optional<QString>> pickReferenceFormat(QPointer<QWidget> anchor,
                                                        ScreenContext context) {
    // A destroyed anchor gets no menu.
    if (!anchor)
        co_return std::nullopt;
    const ReferenceTexts& texts = context.locale->l10n().referenceTexts();
    SheetOption bib{texts.bibtexFormat(), QStringLiteral("bib"), Icon("code")};
    bib.objectName = QStringLiteral("references-format-bib");
    SheetOption ris{texts.risFormat(), QStringLiteral("ris"), Icon("library_books")};
    ris.objectName = QStringLiteral("references-format-ris");
    auto chosen = PopupMenu::choose(anchor, {bib, ris});
    const std::optional<QVariant> value = co_await chosen;
    if (!value)
        co_return std::nullopt;
    // The value is the option's string, "bib" or "ris".
    co_return value->toString();
}

QCoro::Task<> exportAndSave(QPointer<QWidget> owner, ScreenContext context, ServerFileFetch fetch,
                            QString fileName) {
    // Copied by value so the open-file action captured below carries its own platform actions.
    const PlatformActions platform = context.platform;
    const AppLocalizations* l10n = &context.locale->l10n();
    std::optional<QString> failure;
    std::optional<QString> savedTo;
    auto request = fetch(*context.library);
    const ExportedFile file = co_await request;
    // Each await may outlive the owner; if it has been destroyed after either one, nothing is
    // shown.
    if (!owner)
        co_return;
    if (file.error) {
        // The server's code in the interface language, never as it came.
        failure = *file.error == QLatin1String("needs_connection") ? l10n->needsConnection()
                  : *file.error == QLatin1String("invalid_session")
                      ? l10n->invalidToken()
                      : errorTextOf(*l10n, *file.error);
    } else {
        auto saving = platform.saveBytes(owner, file.bytes, fileName);
        // When saveBytes yields no path, neither branch below runs and no message appears.
        savedTo = co_await saving;
        if (!owner)
            co_return;
    }
    if (failure) {
        SnackBar::showMessage(owner, *failure);
    } else if (savedTo) {
        const QString path = *savedTo;
        SnackBar::showMessage(owner,
                              l10n->referenceTexts().exportSavedAs(QFileInfo(path).fileName()),
                              l10n->referenceTexts().openSavedFile(), [platform, path] {
                                  // openUrl may be unset, and then the action does nothing.
                                  if (platform.openUrl)
                                      platform.openUrl(QUrl::fromLocalFile(path));
                              });
    }
}
