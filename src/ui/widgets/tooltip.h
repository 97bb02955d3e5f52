#pragma once

#include <QPointer>
#include <QWidget>

class QTimer;

// A short label shown under (or above) a component while the pointer rests on it: `inverseSurface`
// with `onInverseSurface` text. It is a child of the component's window, drawn over its content,
// never a window of its own. One tooltip per window.
class Tooltip : public QWidget {
    Q_OBJECT

public:
    // Shows `text` for `anchor` (replacing any other tooltip of its window).
    static void showFor(QWidget* anchor, const QString& text);
    // Hides the tooltip if it belongs to `anchor`.
    static void hideFor(QWidget* anchor);
    // Makes a plain widget show this tooltip for its toolTip() instead of the toolkit's one.
    static void install(QWidget* widget);
    // The tooltip of a window, if one was ever shown there.
    [[nodiscard]] static Tooltip* of(QWidget* window);

    [[nodiscard]] QString text() const { return m_text; }
    [[nodiscard]] QWidget* anchor() const { return m_anchor; }
    [[nodiscard]] QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    explicit Tooltip(QWidget* window);
    void _place();

    QString m_text;
    QPointer<QWidget> m_anchor;
    QTimer* m_hideTimer;
};
