#pragma once

#include <QString>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <optional>

// What a text prompt shows besides its title and initial text.
struct TextPromptOptions {
    QString label;
    // 1: a single line that Enter submits; more: Enter makes a new line.
    int maxLines = 1;
    bool trim = false;
};

// A dialog with one text field (focused at once) and the buttons `cancelText` and `saveText`:
// the text entered, trimmed when asked, or none when cancelled or dismissed.
QCoro::Task<std::optional<QString>> showTextPrompt(QWidget* context, QString initial, QString title,
                                                   QString cancelText, QString saveText,
                                                   TextPromptOptions options = {});
