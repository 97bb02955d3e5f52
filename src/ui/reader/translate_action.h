#pragma once

#include "data/models.h"

#include <QColor>
#include <QWidget>

#include <functional>

class AppLocalizations;
class QHBoxLayout;

// The translation control of the reader's app bar: the switch between the original and the
// Portuguese text when a translation is there (labelled with what a press does: "Read in
// Portuguese" or "Show original"), a spinner while it is being made, a disabled button when the
// article is already in Portuguese, else the button that asks for it.
class TranslateAction : public QWidget {
    Q_OBJECT

public:
    enum class Kind { toggle, toggleCompact, working, sameLanguage, request };

    struct State {
        TranslationInfo info;
        bool loaded = false;
        bool shown = false;
        QColor color;
        bool narrow = false; // a window under 600 logical pixels

        friend bool operator==(const State&, const State&) = default;
    };

    TranslateAction(const AppLocalizations* l10n, std::function<void()> request,
                    std::function<void()> toggle, QWidget* parent = nullptr);

    void setState(const State& state);
    [[nodiscard]] const State& state() const { return m_state; }
    [[nodiscard]] Kind kind() const { return m_kind; }
    [[nodiscard]] static Kind kindFor(const State& state);
    // The control shown now (a button or the spinner).
    [[nodiscard]] QWidget* control() const { return m_control; }

private:
    void _refresh();

    const AppLocalizations* m_l10n;
    std::function<void()> m_request;
    std::function<void()> m_toggle;
    State m_state;
    Kind m_kind = Kind::request;
    bool m_built = false;
    QHBoxLayout* m_layout;
    QWidget* m_control = nullptr;
};
