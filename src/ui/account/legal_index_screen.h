#pragma once

#include "legal/legal_docs.h"
#include "shell/screen_context.h"

#include <QWidget>

class AppBar;
class IconButton;
class Label;
class LegalDocRow;

// "Terms and privacy", opened from the profile: which terms version the account accepted and
// when, the two documents (opened in the browser) and the contact address for requests about the
// user's data (a new e-mail in the desktop's mail program). It follows the settings and the
// language.
class LegalIndexScreen : public QWidget {
    Q_OBJECT

public:
    explicit LegalIndexScreen(ScreenContext context, QWidget* parent = nullptr);

    [[nodiscard]] LegalDocRow* documentRow(LegalDocKind kind) const;
    [[nodiscard]] LegalDocRow* contactRow() const { return m_contactRow; }

private:
    void _refresh();
    void _open(LegalDocKind kind);

    ScreenContext m_context;
    AppBar* m_bar;
    IconButton* m_back;
    Label* m_note;
    Label* m_acceptedLabel;
    Label* m_acceptedVersion;
    Label* m_acceptedOn;
    LegalDocRow* m_termsRow;
    LegalDocRow* m_privacyRow;
    LegalDocRow* m_contactRow;
    Label* m_dataHeading;
    Label* m_dataParagraph;
};
