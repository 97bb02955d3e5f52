#pragma once

#include "widgets/icon.h"

#include <QWidget>

class Button;
class Label;
class QHBoxLayout;

// The message shown where a list has nothing to show: a large `inkMuted` icon, a title, a
// muted explanation and optional buttons, centred.
class EmptyState : public QWidget {
    Q_OBJECT

public:
    EmptyState(const Icon& icon, const QString& title, const QString& body = {},
               QWidget* parent = nullptr);

    void setIcon(const Icon& icon);
    void setTitle(const QString& title);
    void setBody(const QString& body);
    // Adds a button under the text (owned by the empty state) and returns it.
    Button* addAction(Button* button);

    [[nodiscard]] Label* titleLabel() const { return m_title; }
    [[nodiscard]] Label* bodyLabel() const { return m_body; }

private:
    QWidget* m_icon;
    Label* m_title;
    Label* m_body;
    QWidget* m_actions;
    QHBoxLayout* m_actionsLayout;
};
