#pragma once

#include "widgets/button.h"

#include <QWidget>

class AppLocalizations;
class Label;

// Paints a provider's mark in `rect`: Google's four-colour "G", Apple's silhouette in `ink`,
// ORCID's green disc with a white "iD"; any other provider draws nothing.
void paintOAuthLogo(QPainter& painter, const QRectF& rect, const QString& provider,
                    const QColor& ink);

// A provider's mark, 20 by 20 px.
class AccountOAuthLogo : public QWidget {
    Q_OBJECT

public:
    explicit AccountOAuthLogo(const QString& provider = {}, QWidget* parent = nullptr);

    void setProvider(const QString& provider);
    [[nodiscard]] const QString& provider() const { return m_provider; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_provider;
};

// The label of a provider's button: "Continue with Google" … and the plain "Continue" for any
// other provider.
[[nodiscard]] QString oauthButtonLabel(const AppLocalizations& l10n, const QString& provider);

// Sign-in through a provider: full width, 46 px high, outlined in `outline` with `ink` text and
// the corner radius of the account layout; the provider's mark, then the label (scaled down
// when it does not fit). Disabled while busy.
class AccountOAuthButton : public Button {
    Q_OBJECT

public:
    explicit AccountOAuthButton(const QString& provider, QWidget* parent = nullptr);

    [[nodiscard]] const QString& provider() const { return m_provider; }
    void setBusy(bool busy);
    void setWide(bool wide);

private:
    QString m_provider;
};

// A horizontal line in `outline`, "or with email" in `inkMuted`, another line.
class AccountOrDivider : public QWidget {
    Q_OBJECT

public:
    explicit AccountOrDivider(QWidget* parent = nullptr);
    void setText(const QString& text);
    [[nodiscard]] QString text() const;

private:
    Label* m_label;
};

// The Google, Apple and ORCID buttons and the divider, stacked at full width. Each button asks
// for its provider through providerChosen(); whether the server offers it is checked by the
// screen when a button is pressed.
class AccountOAuthBlock : public QWidget {
    Q_OBJECT

public:
    explicit AccountOAuthBlock(QWidget* parent = nullptr);

    void retranslate(const AppLocalizations& l10n);
    void setBusy(bool busy);
    [[nodiscard]] AccountOAuthButton* button(const QString& provider) const;

Q_SIGNALS:
    void providerChosen(const QString& provider);

private:
    QList<AccountOAuthButton*> m_buttons;
    AccountOrDivider* m_divider;
};
