#pragma once

#include "shell/screen_context.h"

#include <QWidget>

class AppLocalizations;
class QLabel;
class QVBoxLayout;

// A section shown without its screen (tests of the shelf alone build no annotations): the brand
// app bar and the section's title. It follows the language in place.
class SectionPlaceholder : public QWidget {
    Q_OBJECT

public:
    // The section's title in a language.
    using Title = QString (*)(const AppLocalizations& l10n);

    SectionPlaceholder(ScreenContext context, Title title, QWidget* parent = nullptr);

private:
    void _retranslate();

    ScreenContext m_context;
    Title m_title;
    QVBoxLayout* m_column;
    QWidget* m_bar = nullptr;
    class Label* m_heading;
};
