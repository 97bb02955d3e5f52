/*
 * Builds the reader's translation control from a State. kindFor maps the state to one of five
 * kinds, and _refresh swaps the single child of a zero-margin horizontal layout for the button or
 * spinner that kind needs. setState rebuilds only when the state differs from the stored one. The
 * constructor runs the first build with a default State, which kindFor maps to request. Presses
 * call the request or toggle callback given at construction, and each callback is checked for
 * emptiness first.
 */
#include "reader/translate_action.h"

#include "l10n/app_localizations.h"
#include "l10n/reader_texts.h"
#include "reader/reader_metrics.h"
#include "theme/palette.h"
#include "widgets/button.h"
#include "widgets/progress.h"

#include <QHBoxLayout>

namespace rm = reader_metrics;

TranslateAction::TranslateAction(const AppLocalizations* l10n, std::function<void()> request,
                                 std::function<void()> toggle, QWidget* parent)
    : QWidget(parent), m_l10n(l10n), m_request(std::move(request)), m_toggle(std::move(toggle)),
      m_layout(new QHBoxLayout(this)) {
    setObjectName(QStringLiteral("translateAction"));
    m_layout->setContentsMargins(0, 0, 0, 0);
    _refresh();
}

// The checks run in priority order. A loaded translation always gives a toggle (the compact one
// when narrow), whatever its status. Otherwise a working or "ready" status shows the spinner,
// "same_language" gives the disabled button, and any other status gives the request button.
// Example: loaded false with status "ready" gives working.
TranslateAction::Kind TranslateAction::kindFor(const State& state) {
    if (state.loaded)
        return state.narrow ? Kind::toggleCompact : Kind::toggle;
    if (state.info.isWorking() || state.info.status == QLatin1String("ready"))
        return Kind::working;
    if (state.info.status == QLatin1String("same_language"))
        return Kind::sameLanguage;
    return Kind::request;
}

void TranslateAction::setState(const State& state) {
    // An equal state returns early, so a repeated update does not delete and recreate the control
    // or reset its focus and hover.
    if (m_built && state == m_state)
        return;
    m_state = state;
    _refresh();
}

void TranslateAction::_refresh() {
    m_built = true;
    m_kind = kindFor(m_state);
    // The old control is hidden at once but destroyed later by the event loop, so it vanishes now
    // even if its click handler is still on the stack.
    if (m_control) {
        m_control->hide();
        m_control->deleteLater();
        m_control = nullptr;
    }
    // An invalid color, as in a default State, falls back to black so the control is still drawn.
    const QColor color = m_state.color.isValid() ? m_state.color : QColor(Qt::black);
    // The switch says what a press does: to the translation, or back to the original.
    const QString label = m_state.shown ? m_l10n->readerTexts().showOriginal()
                                        : m_l10n->readerTexts().readInPortuguese();
    switch (m_kind) {
    // The wide toggle shows the action text beside the icon. The compact one below shows only the
    // icon, passes the label as its second argument, and reflects `shown` through its checked
    // state instead.
    case Kind::toggle: {
        auto* button = new Button(ButtonStyle::text, label, this);
        button->setLeadingIcon(Icon("translate"));
        button->setIconSize(rm::translateIcon);
        button->setContentColor(color);
        button->setToolTip(label);
        connect(button, &QAbstractButton::clicked, this, [this] {
            if (m_toggle)
                m_toggle();
        });
        m_control = button;
        break;
    }
    case Kind::toggleCompact: {
        auto* button = new IconButton(Icon("translate"), label, this);
        button->setContentColor(color);
        button->setCheckable(true);
        button->setChecked(m_state.shown);
        connect(button, &QAbstractButton::clicked, this, [this] {
            if (m_toggle)
                m_toggle();
        });
        m_control = button;
        break;
    }
    case Kind::working: {
        auto* holder = new QWidget(this);
        auto* row = new QHBoxLayout(holder);
        row->setContentsMargins(rm::translateSpinnerSpace, 0, rm::translateSpinnerSpace, 0);
        auto* spinner = new CircularProgress(holder);
        spinner->setDiameter(rm::translateSpinner);
        spinner->setStrokeWidth(rm::translateSpinnerStroke);
        spinner->setColor(color);
        row->addWidget(spinner, 0, Qt::AlignCenter);
        holder->setToolTip(m_l10n->readerTexts().translating());
        holder->setAccessibleName(m_l10n->readerTexts().translating());
        m_control = holder;
        break;
    }
    case Kind::sameLanguage: {
        auto* button =
            new IconButton(Icon("translate"), m_l10n->readerTexts().alreadyInPortuguese(), this);
        // Faded by translateDisabledOpacity and disabled, with no click connected, since there is
        // nothing to ask for.
        button->setContentColor(withOpacity(color, rm::translateDisabledOpacity));
        button->setEnabled(false);
        m_control = button;
        break;
    }
    case Kind::request: {
        auto* button =
            new IconButton(Icon("translate"), m_l10n->readerTexts().translateToPortuguese(), this);
        button->setContentColor(color);
        connect(button, &QAbstractButton::clicked, this, [this] {
            if (m_request)
                m_request();
        });
        m_control = button;
        break;
    }
    }
    // Every kind gets the same object name, so a lookup finds the current control whatever its
    // kind. updateGeometry tells the app bar's layout that the new control's size hint may differ
    // from the old one's.
    m_control->setObjectName(QStringLiteral("translateControl"));
    m_layout->addWidget(m_control);
    updateGeometry();
}
