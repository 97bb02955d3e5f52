#pragma once

#include "data/models.h"
#include "shelf/article_actions.h"
#include "widgets/long_press.h"
#include "widgets/painted_button.h"
#include "widgets/selection_check.h"

#include <QList>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

class AppLocalizations;
class IconButton;
struct SheetOption;

// The five reading states in the order every state menu and sheet lists them.
[[nodiscard]] const QList<ReadingState>& shelfStateOrder();

// The state menu: one item per reading state (a dot in its colour and its label), the current
// state checked. Anchored to `anchor`; the state chosen, none when dismissed.
QCoro::Task<std::optional<ReadingState>> chooseReadingState(QWidget* anchor, ReadingState current,
                                                            const AppLocalizations* l10n);

// The reading-state label of a tile or row: the state's label in its `onStateColor` on its
// `stateColor`, with a soft shadow. Pressing it opens the state menu; a choice calls the action.
class StateTag : public PaintedButton {
    Q_OBJECT

public:
    StateTag(ReadingState state, const AppLocalizations* l10n,
             std::function<void(ReadingState)> onChosen, QWidget* parent = nullptr);

    [[nodiscard]] ReadingState state() const { return m_state; }
    [[nodiscard]] QSize sizeHint() const override;
    [[nodiscard]] QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    static QCoro::Task<> _pick(QPointer<StateTag> self);

    ReadingState m_state;
    const AppLocalizations* m_l10n;
    std::function<void(ReadingState)> m_onChosen;
};

// The tag of an article's effective state, named "tag-" and its id, whose choice calls the
// actions' changeState; none for an article whose conversion failed (nothing to read there).
[[nodiscard]] StateTag* articleStateTag(const LocalArticlePtr& article,
                                        const ArticleActions& actions, const AppLocalizations& l10n,
                                        QWidget* parent);

// The more-options button of a tile or row and its menu: change status, reconvert, edit
// metadata, select and add to collection (when the screen offers them), download the PDF,
// delete.
class MoreMenu : public QWidget {
    Q_OBJECT

public:
    MoreMenu(LocalArticlePtr article, ArticleActions actions, const AppLocalizations* l10n,
             QWidget* parent = nullptr);

    [[nodiscard]] IconButton* button() const { return m_button; }
    // The menu's items as offered now (for tests and the menu itself).
    [[nodiscard]] QList<SheetOption> items() const;
    // Carries out the item with this value ("state", "reconvert", …).
    void run(const QString& item);
    // Opens the menu at a point of the window (a right click or the menu key on the article).
    void openAt(QPoint windowPos);

private:
    static QCoro::Task<> _open(QPointer<MoreMenu> self, std::optional<QPoint> at);
    static QCoro::Task<> _changeState(QPointer<MoreMenu> self);

    LocalArticlePtr m_article;
    ArticleActions m_actions;
    const AppLocalizations* m_l10n;
    IconButton* m_button;
};
