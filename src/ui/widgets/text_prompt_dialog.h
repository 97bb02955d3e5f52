#pragma once

#include "widgets/overlay.h"

#include <QString>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <optional>

// What a text prompt shows besides its title and initial text.
struct TextPromptOptions {
    QString label;
    // 1: a single line that Enter submits; more: Enter makes a new line and Ctrl+Enter submits.
    int maxLines = 1;
    bool trim = false;
    // Shown under a multi-line field: that Ctrl+Enter saves.
    QString saveKeyHint;
    // When given, changed text is never dropped by a slip: a press outside keeps the dialog,
    // Escape asks this first.
    std::optional<DiscardPrompt> discard;
};

// A dialog with one text field (focused at once) and the buttons `cancelText` and `saveText`:
// the text entered, trimmed when asked, or none when cancelled or dismissed.
QCoro::Task<std::optional<QString>> showTextPrompt(QWidget* context, QString initial, QString title,
                                                   QString cancelText, QString saveText,
                                                   TextPromptOptions options = {});
