#pragma once

#include "platform/network_reach.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

class QSettings;
class QWidget;

// What the screens ask of the desktop: files chosen, files saved, links opened, text copied.
// The window hands the desktop's own forms (`desktop()`); tests hand their own.
struct PlatformActions {
    // Opens the file chooser; the local paths chosen (none when dismissed). `filter` is a
    // chooser filter such as "PDF (*.pdf)".
    std::function<QCoro::Task<QStringList>(QWidget* parent, QString title, QString filter)>
        pickFiles;
    // Discards the temporary copies a sandboxed chooser may have made.
    std::function<QCoro::Task<>()> clearPickerCopies;
    // Writes `bytes` where the user chooses in a save dialog proposing `suggestedName`: the
    // path written, none when dismissed; throws std::exception when it cannot be written.
    std::function<QCoro::Task<std::optional<QString>>(QWidget* parent, QByteArray bytes,
                                                      QString suggestedName)>
        saveBytes;
    // Opens a link in the desktop's browser (or a file with its default program); false when
    // nothing could open it.
    std::function<bool(QUrl url)> openUrl;
    // Puts plain text on the clipboard.
    std::function<void(QString text)> copyText;
    // Whether the computer is on a network (isOnNetwork() when not given).
    std::function<bool()> onNetwork;

    // Saves a copy of the file at `file` the same way; throws std::exception when it cannot
    // be read or written.
    std::function<QCoro::Task<std::optional<QString>>(QWidget* parent, QString file,
                                                      QString suggestedName)>
        saveFile;

    // The desktop's file chooser, save dialog, browser and clipboard. The save dialog starts in
    // the folder last saved to (the documents folder the first time) and offers the suggested
    // name's file type; the chooser starts in the folder last imported from. Both folders are
    // kept apart in `memory` (none: for this run only).
    [[nodiscard]] static PlatformActions desktop(QSettings* memory = nullptr);

    // The preference keys of the two folders.
    static constexpr const char* saveFolderKey = "last_save_folder";
    static constexpr const char* importFolderKey = "last_import_folder";
};

// Why the server at `server` did not answer: off the network, or the server itself is down.
[[nodiscard]] Unreachable unreachableReason(const PlatformActions& platform,
                                            const std::optional<QUrl>& server);
