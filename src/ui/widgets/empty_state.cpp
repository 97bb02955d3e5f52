/*
 * Builds a centred placeholder column: a 48-pixel icon painted in the palette's muted ink, a large
 * title, an optional muted body and a row of buttons. The button row stays hidden until the first
 * button is added. The constructor creates every child and the layout once. After that, the
 * setters only change the text, the icon or whether the body shows, and addAction slots buttons
 * into the prepared row.
 */
#include "widgets/empty_state.h"

#include "theme/palette.h"
#include "theme/theme.h"
#include "widgets/button.h"
#include "widgets/label.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

namespace {

class EmptyStateBigIcon : public QWidget {
public:
    explicit EmptyStateBigIcon(const Icon& icon) : m_icon(icon) { setFixedSize(48, 48); }
    void setIcon(const Icon& icon) {
        m_icon = icon;
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        m_icon.paint(painter, QRectF(rect()), SorvelPalette::of(this).inkMuted);
    }

private:
    Icon m_icon;
};

} // namespace

EmptyState::EmptyState(const Icon& icon, const QString& title, const QString& body, QWidget* parent)
    : QWidget(parent), m_icon(new EmptyStateBigIcon(icon)),
      m_title(new Label(title, TextStyle::titleLarge, ColorRole::ink)),
      m_body(new Label(body, TextStyle::bodyMedium, ColorRole::inkMuted)), m_actions(new QWidget),
      m_actionsLayout(new QHBoxLayout(m_actions)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(32, 64, 32, 32);
    layout->setSpacing(0);
    layout->addWidget(m_icon, 0, Qt::AlignHCenter);
    layout->addSpacing(16);
    m_title->setAlignment(Qt::AlignHCenter);
    layout->addWidget(m_title);
    layout->addSpacing(8);
    m_body->setAlignment(Qt::AlignHCenter);
    m_body->setVisible(!body.isEmpty());
    layout->addWidget(m_body);
    layout->addSpacing(24);
    m_actionsLayout->setContentsMargins(0, 0, 0, 0);
    m_actionsLayout->setSpacing(12);
    // Two stretches with nothing between them: addAction inserts each button before the last one,
    // so the buttons stay centred.
    m_actionsLayout->addStretch(1);
    m_actionsLayout->addStretch(1);
    m_actions->hide();
    layout->addWidget(m_actions);
    layout->addStretch(1);
}

void EmptyState::setIcon(const Icon& icon) {
    // The cast holds because m_icon is only ever the EmptyStateBigIcon made in the constructor.
    static_cast<EmptyStateBigIcon*>(m_icon)->setIcon(icon);
}

void EmptyState::setTitle(const QString& title) {
    m_title->setText(title);
}

void EmptyState::setBody(const QString& body) {
    m_body->setText(body);
    m_body->setVisible(!body.isEmpty());
}

Button* EmptyState::addAction(Button* button) {
    // count() - 1 is the trailing stretch. With no buttons yet the count is 2, so the first button
    // goes to index 1, between the stretches; the next one goes to index 2, after it.
    m_actionsLayout->insertWidget(m_actionsLayout->count() - 1, button);
    m_actions->show();
    return button;
}
