#pragma once

#include "widgets/button.h"
#include "widgets/painted_button.h"

// The primary action of an account form: full width, 46 px high, filled `accent` with `onAccent`
// text, corner radius of the account layout. Disabled it shows `accent` at 50 %. While busy it
// is disabled and shows a small progress indicator in `onAccent` instead of the label. Without
// an action (setActionEnabled(false)) it is disabled.
class AccountPrimaryButton : public Button {
    Q_OBJECT

public:
    explicit AccountPrimaryButton(const QString& label = {}, QWidget* parent = nullptr);

    void setBusy(bool busy);
    [[nodiscard]] bool isBusy() const { return Button::isBusy(); }
    void setActionEnabled(bool enabled);
    [[nodiscard]] bool isActionEnabled() const { return m_action; }
    void setWide(bool wide);

private:
    void _sync();

    bool m_action = true;
};

// A secondary action of an account form: full width, 46 px high, a text button in `accentInk`.
class AccountTextButton : public Button {
    Q_OBJECT

public:
    explicit AccountTextButton(const QString& label = {}, QWidget* parent = nullptr);
};

// A centred line made of a prompt in `inkMuted` followed by an action in bold `accentInk`
// ("Don't have an account? Create account"); a press anywhere on the line runs it.
class AccountPromptLink : public PaintedButton {
    Q_OBJECT

public:
    explicit AccountPromptLink(QWidget* parent = nullptr);

    void setTexts(const QString& prompt, const QString& action);
    [[nodiscard]] const QString& prompt() const { return m_prompt; }
    [[nodiscard]] const QString& action() const { return m_action; }

    [[nodiscard]] QSize sizeHint() const override;
    [[nodiscard]] QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_prompt;
    QString m_action;
};
