#pragma once

#include "shell/screen_context.h"

#include <QByteArray>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

class LibraryController;
struct ExportedFile;

// The bibliography files the app offers, from a menu anchored to `anchor`: "bib" (BibTeX,
// for LaTeX) or "ris" (for reference managers); none when the menu is dismissed.
QCoro::Task<std::optional<QString>> pickReferenceFormat(QPointer<QWidget> anchor,
                                                        ScreenContext context);

// A file the server makes (a work's document, a bibliography file), asked of the library
// controller by `fetch` and saved: the save dialog proposing `fileName`, then a message on
// `owner`: the name it was saved under with an action that opens it, or why it failed ("Needs a
// connection", "Invalid token", or the server's own sentence). Other errors propagate.
using ServerFileFetch = std::function<QCoro::Task<ExportedFile>(LibraryController& library)>;
QCoro::Task<> exportAndSave(QPointer<QWidget> owner, ScreenContext context, ServerFileFetch fetch,
                            QString fileName);
