#include "annotations/reference_export.h"

#include "data/api_client.h"
#include "data/api_exception.h"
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
    co_return value->toString();
}

QCoro::Task<> exportAndSave(QPointer<QWidget> owner, ScreenContext context, ServerFileFetch fetch,
                            QString fileName) {
    const std::shared_ptr<ApiClient> api = context.library->sharedApi();
    const PlatformActions platform = context.platform;
    const AppLocalizations* l10n = &context.locale->l10n();
    std::optional<QString> failure;
    std::optional<QString> savedTo;
    try {
        // The server exports what it holds: the local changes go first.
        const SyncLoop pass = context.library->sync();
        co_await pass.wait();
        auto request = fetch(*api);
        const QByteArray bytes = co_await request;
        if (!owner)
            co_return;
        auto saving = platform.saveBytes(owner, bytes, fileName);
        savedTo = co_await saving;
    } catch (const ApiException& error) {
        // The server's code in the interface language, never as it came.
        failure = !error.status()          ? l10n->needsConnection()
                  : *error.status() == 401 ? l10n->invalidToken()
                                           : errorTextOf(*l10n, error.detail());
    }
    if (!owner)
        co_return;
    if (failure) {
        SnackBar::showMessage(owner, *failure);
    } else if (savedTo) {
        const QString path = *savedTo;
        SnackBar::showMessage(owner,
                              l10n->referenceTexts().exportSavedAs(QFileInfo(path).fileName()),
                              l10n->referenceTexts().openSavedFile(), [platform, path] {
                                  if (platform.openUrl)
                                      platform.openUrl(QUrl::fromLocalFile(path));
                              });
    }
}
