#pragma once

#include "reader/article_view.h"

#include <QWidget>

class AppLocalizations;
class IconButton;
class Label;
class TextField;

// The reader's find bar: a field, the "n of m" count and the previous, next and close buttons.
// It finds the text in the blocks shown, ignoring case and the accents that `foldText` folds,
// hands every match to the view and steps through them with Enter, Shift+Enter and F3.
class FindBar : public QWidget {
    Q_OBJECT

public:
    FindBar(ArticleView* view, const AppLocalizations* l10n, QWidget* parent = nullptr);

    // Opens the bar (focus in the field, the text selected).
    void open();
    // Closes the bar and takes the matches away.
    void close();
    void setQuery(const QString& query);
    [[nodiscard]] QString query() const;
    void next();
    void previous();
    // The matches of the query in the view's content (recomputed when the content changes).
    void refresh();

    [[nodiscard]] const QList<FindMatch>& matches() const { return m_matches; }
    [[nodiscard]] int current() const { return m_current; }
    [[nodiscard]] QString countText() const;
    [[nodiscard]] TextField* field() const { return m_field; }

    // The matches of `query` in the blocks of `content`: case and the common accents ignored.
    [[nodiscard]] static QList<FindMatch> findAll(const ArticleContent& content,
                                                  const QString& query);

Q_SIGNALS:
    void closed();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void _show();

    ArticleView* m_view;
    const AppLocalizations* m_l10n;
    TextField* m_field;
    Label* m_count;
    IconButton* m_previous;
    IconButton* m_next;
    IconButton* m_close;
    QList<FindMatch> m_matches;
    int m_current = -1;
};
