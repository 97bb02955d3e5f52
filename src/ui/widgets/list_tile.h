#pragma once

#include "widgets/icon.h"
#include "widgets/painted_button.h"

#include <QPointer>

#include <optional>

// One row of a list: a leading icon, dot or widget; a title and an optional subtitle; and at the
// end a value text, a chevron, a check mark or a widget. Icons `inkMuted`, text `ink`. A tile with
// no action (setInteractive(false)) takes no focus and no presses. A disabled tile is drawn at
// half opacity.
class ListTile : public PaintedButton {
    Q_OBJECT

public:
    explicit ListTile(const QString& title, const QString& subtitle = {}, const Icon& leading = {},
                      QWidget* parent = nullptr);

    void setTitle(const QString& title);
    [[nodiscard]] QString title() const { return text(); }
    void setSubtitle(const QString& subtitle);
    [[nodiscard]] const QString& subtitle() const { return m_subtitle; }
    // Wraps the subtitle over up to this many lines (1 by default).
    void setSubtitleLines(int lines);
    void setLeadingIcon(const Icon& icon);
    void setLeadingIconColor(const std::optional<QColor>& color);
    void setLeadingDot(const std::optional<QColor>& color, int diameter = 12);
    void setLeadingWidget(QWidget* widget);
    void setTrailingText(const QString& text);
    [[nodiscard]] QString trailingText() const { return m_trailingText; }
    void setChevron(bool chevron);
    void setTrailingCheck(bool check);
    void setTrailingWidget(QWidget* widget);
    // Title in the error colour (destructive rows such as "Delete account").
    void setDestructive(bool destructive);
    void setTitleColor(const std::optional<QColor>& color);
    void setInteractive(bool interactive);
    [[nodiscard]] bool isInteractive() const { return m_interactive; }
    void setContentPadding(int horizontal);
    // 48 pixels high for one line (compact lists such as the lines of a filter sheet).
    void setDense(bool dense);

    [[nodiscard]] QSize sizeHint() const override;
    [[nodiscard]] QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool hitButton(const QPoint& pos) const override;
    void nextCheckState() override;

private:
    [[nodiscard]] int _leadingWidth() const;
    [[nodiscard]] int _trailingWidth() const;
    [[nodiscard]] int _height() const;
    void _layoutChildren();

    QString m_subtitle;
    int m_subtitleLines = 1;
    Icon m_leadingIcon;
    std::optional<QColor> m_leadingIconColor;
    std::optional<QColor> m_dot;
    int m_dotDiameter = 12;
    QPointer<QWidget> m_leadingWidget;
    QString m_trailingText;
    bool m_chevron = false;
    bool m_check = false;
    QPointer<QWidget> m_trailingWidget;
    bool m_destructive = false;
    std::optional<QColor> m_titleColor;
    bool m_interactive = true;
    int m_padding = 16;
    bool m_dense = false;
};
