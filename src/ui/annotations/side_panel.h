#pragma once

#include "data/annotations.h"
#include "shell/screen_context.h"

#include <QPointer>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

class AnnotationsController;
class AppSettings;
class Button;
class LocaleController;
class QVBoxLayout;

// The column at the right of the reader on wide windows: the excerpts of the current work,
// newest first, with a choice of the work. While it is shown, the reader's Reference saves
// straight into that work. It keeps no state of its own: it follows the last work used and the
// annotations. It is drawn again only when what it shows changed, and only while shown; the
// cards of a long work are built a screenful at a time as the list scrolls.
class SidePanel : public QWidget {
    Q_OBJECT

public:
    static constexpr int panelWidth = 360;

    SidePanel(ScreenContext context, std::function<void()> onClose, QWidget* parent = nullptr);

    // The work the last excerpt went to, else the first work by name, else none.
    [[nodiscard]] static std::optional<Work> currentWork(const AnnotationsController* annotations,
                                                         const AppSettings* settings);

    // The excerpt shown emphasised (a just-saved one), or none.
    void setEmphasised(const std::optional<QString>& excerptId);
    [[nodiscard]] std::optional<QString> emphasised() const { return m_emphasised; }
    // Opens the choice of the work (what the drop-down does).
    QCoro::Task<> chooseWork();
    // How many excerpt cards are built now (a long work's are built as the list scrolls).
    [[nodiscard]] int builtCards() const;

    // Cards built at first, and added each time the list nears its end.
    static constexpr int cardsPerStep = 30;

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    static QCoro::Task<> _chooseWork(QPointer<SidePanel> self);
    // Draws the panel again when what it shows changed (or it was asked while hidden).
    void _refreshWhenShown();
    void _refresh();
    [[nodiscard]] QString _signature() const;
    void _addCards(int count);

    ScreenContext m_context;
    std::function<void()> m_onClose;
    std::optional<QString> m_emphasised;
    QVBoxLayout* m_layout;
    QWidget* m_body = nullptr;
    Button* m_workChoice = nullptr;
    QString m_shownSignature;
    bool m_stale = true;
    // The excerpts of the current work in the order shown, and where their cards go.
    QList<Excerpt> m_excerpts;
    std::optional<Work> m_work;
    QVBoxLayout* m_cards = nullptr;
    int m_built = 0;
};
