#pragma once

#include "shell/screen_context.h"

#include <QWidget>

class AppLocalizations;
class QLabel;
class QVBoxLayout;

// A section still to come: the brand app bar, the section's title and, for Home, the "Coming
// soon" column. It follows the language in place.
class SectionPlaceholder : public QWidget {
    Q_OBJECT

public:
    // The section's title in a language.
    using Title = QString (*)(const AppLocalizations& l10n);

    SectionPlaceholder(ScreenContext context, Title title, bool comingSoon,
                       QWidget* parent = nullptr);

private:
    void _retranslate();

    ScreenContext m_context;
    Title m_title;
    QVBoxLayout* m_column;
    QWidget* m_bar = nullptr;
    class Label* m_heading;
    class Label* m_soon = nullptr;
};
