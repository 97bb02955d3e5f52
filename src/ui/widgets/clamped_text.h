#pragma once

#include "theme/palette.h"

#include <QFont>
#include <QWidget>

// A wrapped plain text in a font and palette role with a line height, cut after a number of lines
// with an ellipsis (or never cut). As tall as its lines for the width it gets.
class ClampedText : public QWidget {
    Q_OBJECT

public:
    ClampedText(const QString& text, const QFont& font, ColorRole role, QWidget* parent = nullptr);

    void setText(const QString& text);
    [[nodiscard]] const QString& text() const { return m_text; }
    // 0 for no limit.
    void setMaximumLines(int lines);
    // The distance between baselines as a multiple of the font's pixel size (the font's own
    // spacing when 0).
    void setLineHeight(qreal factor);
    void setRole(ColorRole role);
    // Whether the last line shown had to be cut (for tests and tooltips).
    [[nodiscard]] bool isCut() const { return m_cut; }

    [[nodiscard]] bool hasHeightForWidth() const override { return true; }
    [[nodiscard]] int heightForWidth(int width) const override;
    [[nodiscard]] QSize sizeHint() const override;
    [[nodiscard]] QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    struct Lines {
        QList<std::pair<QString, qreal>> texts; // text of each line and its baseline
        qreal height = 0;
        bool cut = false;
    };
    [[nodiscard]] Lines _lines(int width) const;
    [[nodiscard]] qreal _lineStep() const;

    QString m_text;
    QFont m_font;
    ColorRole m_role;
    int m_maxLines = 0;
    qreal m_lineHeight = 0;
    bool m_cut = false;
};
