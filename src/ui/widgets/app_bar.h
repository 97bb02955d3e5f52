#pragma once

#include <QPointer>
#include <QWidget>

class Label;
class LinearProgress;
class QHBoxLayout;

// The bar at the top of a screen: `background` with `ink` content, no elevation; a leading area,
// a title (a text or any widget, at the start or centred) and actions at the end, with an optional
// thin indeterminate progress line along its bottom edge.
class AppBar : public QWidget {
    Q_OBJECT

public:
    explicit AppBar(QWidget* parent = nullptr);

    // The title text, elided at the end (the whole of it in the tooltip) when the bar is too
    // narrow for it.
    void setTitle(const QString& title);
    // A widget in place of the title text (owned by the bar).
    void setTitleWidget(QWidget* widget);
    void setCenterTitle(bool center);
    // The leading widget (a back or close button, the profile button), in an area `width` wide
    // (56 by default).
    void setLeading(QWidget* widget, int width = 56);
    // Adds an action at the end (owned by the bar).
    void addAction(QWidget* action);
    void setProgressVisible(bool visible);
    [[nodiscard]] bool isProgressVisible() const;
    [[nodiscard]] LinearProgress* progress() const { return m_progress; }

    [[nodiscard]] QSize sizeHint() const override;

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void _layout();

    QPointer<QWidget> m_leading;
    int m_leadingWidth = 56;
    Label* m_titleLabel;
    QString m_titleText;
    QPointer<QWidget> m_title;
    QList<QWidget*> m_actions;
    LinearProgress* m_progress;
    bool m_center = false;
};
