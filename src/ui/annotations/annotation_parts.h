#pragma once

#include "data/annotations.h"
#include "widgets/painted_button.h"
#include "widgets/tag.h"

#include <QList>
#include <QWidget>

#include <functional>
#include <optional>

class ClampedText;
class Label;

// The label of a citation style as the interface shows it: "ABNT", "APA" or "IEEE".
[[nodiscard]] QString citationStyleLabel(CitationStyle style);

// The citation style's label in `tertiary` on a `tertiarySoft` pill.
class FormatTag : public Tag {
    Q_OBJECT

public:
    explicit FormatTag(CitationStyle style, QWidget* parent = nullptr);
};

// A passage as it will be cited: the text in curly quotes (Literata, at most six lines), the
// translated passage under it in italics when there is one, then the citation; on
// `surfaceMuted` with a 3-pixel `accent` bar at the left.
class QuoteBox : public QWidget {
    Q_OBJECT

public:
    QuoteBox(const QString& text, const QString& citation, const std::optional<QString>& translated,
             QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

// An excerpt as a card: its text in curly quotes, the citation (and the title), the comment in
// `accentInk` italics (tapping it calls the comment action when given) and a row of actions.
// Emphasised, it is tinted with `success` (a just-saved excerpt); compact, it is smaller.
class ExcerptCard : public QWidget {
    Q_OBJECT

public:
    struct Options {
        std::optional<QString> title;
        bool emphasised = false;
        bool compact = false;
        std::function<void()> onCommentTap;
        QList<QWidget*> actions;
    };

    ExcerptCard(const Excerpt& excerpt, const QString& citation, Options options,
                QWidget* parent = nullptr);

    [[nodiscard]] bool isEmphasised() const { return m_emphasised; }

protected:
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool m_emphasised;
    QWidget* m_comment = nullptr;
    std::function<void()> m_onCommentTap;
};

// A work as a tappable card: its name and style, and a subtitle; tinted with `accent` when
// selected.
class WorkTile : public PaintedButton {
    Q_OBJECT

public:
    WorkTile(const Work& work, const QString& subtitle, bool selected, QWidget* parent = nullptr);

    [[nodiscard]] bool isSelected() const { return m_selected; }
    [[nodiscard]] QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool m_selected;
};

// A choice row: a round mark (filled `accent` with a check when selected, an `outline` ring
// otherwise) and the row's content. A tap (or Space/Enter) calls `clicked`.
class OptionRow : public PaintedButton {
    Q_OBJECT

public:
    OptionRow(bool selected, QWidget* content, QWidget* parent = nullptr);

    [[nodiscard]] bool isSelected() const { return m_selected; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool m_selected;
};
