#pragma once

#include <QPointer>
#include <QStringList>
#include <QWidget>

class AppLocalizations;
class BrandTitle;
class Label;
class QHBoxLayout;
class QScrollArea;
class QVBoxLayout;

// The layout rule of the account screens: a window at least 1000 px wide is wide.
[[nodiscard]] bool accountWide(int width);
// The corner radius of the account screens' fields and buttons: 12 when wide, 28 otherwise.
[[nodiscard]] qreal accountRadius(bool wide);

// The frame of every account screen, on `background`.
//  - Narrow: the content column (at most 400 px wide) centred and scrollable; the footer fixed at
//    the bottom of the window.
//  - Wide: a 560 px panel on `surface` with the brand, the tagline and four bullets, vertically
//    centred; to its right the content column, centred and scrollable, with the footer directly
//    under the content.
// The shell tells the account building blocks inside it whether the window is wide (their
// corner radius follows), and emits wideChanged() so that screens can rearrange.
class AccountShell : public QWidget {
    Q_OBJECT

public:
    explicit AccountShell(QWidget* parent = nullptr);
    ~AccountShell() override;

    // The content column (owned by the shell; a previous one is deleted).
    void setContent(QWidget* content);
    [[nodiscard]] QWidget* content() const { return m_content; }
    // The footer, or none (owned by the shell; a previous one is deleted).
    void setFooter(QWidget* footer);
    [[nodiscard]] QWidget* footer() const { return m_footer; }

    void retranslate(const AppLocalizations& l10n);

    [[nodiscard]] bool isWide() const { return m_wide; }
    [[nodiscard]] qreal radius() const { return accountRadius(m_wide); }
    // The brand panel shown beside the content in a wide window.
    [[nodiscard]] QWidget* brandPanel() const { return m_panel; }

    // Hands the current width class to the building blocks inside the content and the footer
    // (after a screen has added some).
    void refresh();

    // The shell `widget` is shown in, if any.
    [[nodiscard]] static AccountShell* of(const QWidget* widget);

Q_SIGNALS:
    void wideChanged(bool wide);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void _setWide(bool wide);
    void _placeFooter();

    bool m_wide = false;
    QWidget* m_panel;
    Label* m_tagline;
    QList<Label*> m_bullets;
    QScrollArea* m_scroll;
    QVBoxLayout* m_column;      // inside the scroll area: content, then the wide footer slot
    QVBoxLayout* m_rightLayout; // the scroll area, then the narrow footer slot
    QPointer<QWidget> m_content;
    QPointer<QWidget> m_footer;
};
