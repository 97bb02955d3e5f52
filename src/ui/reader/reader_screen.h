#pragma once

#include "data/models.h"
#include "reader/article_view.h"
#include "reading/article_content.h"
#include "reading/translation.h"
#include "shell/screen_context.h"
#include "state/settings.h"

#include <QHash>
#include <QPointer>
#include <QSet>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <optional>

class AppBar;
class AppLocalizations;
class ArticleView;
class FindBar;
class IconButton;
class Label;
class QTimer;
class SelectionBar;
class SidePanel;
class TranslateAction;

// The page on which the user reads one article: the converted blocks in the reader's font, size
// and theme, the reading percentage under them, and an app bar with the translation control, the
// reader settings, the original PDF and a menu. It restores the last line read, saves the reading
// position 800 ms after the scrolling stops and on closing, shows the server's translation in
// place of the original when asked, and finds text in the article (Ctrl+F). Highlights and
// excerpts are painted over the text; a selection becomes a highlight (H), an excerpt of a work
// (R; Shift+R asks where) or clipboard text (Ctrl+C). On wide windows the current work's
// excerpts stand in a panel at the right.
class ReaderScreen : public QWidget {
    Q_OBJECT

public:
    ReaderScreen(ScreenContext context, QString articleId, std::optional<int> startBlock,
                 QWidget* parent = nullptr);
    ~ReaderScreen() override;

    // Screen state, for tests.
    [[nodiscard]] const QString& articleId() const { return m_id; }
    [[nodiscard]] bool isLoaded() const { return m_content.has_value(); }
    [[nodiscard]] bool loadFailed() const { return m_loadFailed; }
    [[nodiscard]] bool beganReading() const { return m_began; }
    [[nodiscard]] int restoreBlock() const { return m_restoreBlock; }
    [[nodiscard]] int currentBlock() const { return m_currentBlock; }
    [[nodiscard]] double shownPercentage() const { return m_shownPercent; }
    [[nodiscard]] bool userScrolled() const { return m_userScrolled; }
    [[nodiscard]] const std::optional<Progress>& pendingProgress() const { return m_pending; }
    [[nodiscard]] bool hasTranslation() const { return m_translation.has_value(); }
    [[nodiscard]] bool showsTranslation() const;
    [[nodiscard]] bool isPolling() const;
    [[nodiscard]] const std::optional<QString>& selectedText() const { return m_selectedText; }
    [[nodiscard]] QString percentText() const;
    [[nodiscard]] QString message() const; // the line shown instead of the article, if any

    [[nodiscard]] ArticleView* view() const { return m_view; }
    [[nodiscard]] AppBar* appBar() const { return m_bar; }
    [[nodiscard]] TranslateAction* translateAction() const { return m_translate; }
    [[nodiscard]] FindBar* findBar() const { return m_find; }
    [[nodiscard]] SelectionBar* selectionBar() const;
    [[nodiscard]] IconButton* pdfButton() const { return m_pdfButton; }
    [[nodiscard]] IconButton* panelButton() const { return m_panelButton; }
    [[nodiscard]] SidePanel* sidePanel() const { return m_panel; }
    [[nodiscard]] bool panelShown() const { return m_panelShown; }
    [[nodiscard]] const QHash<int, QList<BlockMark>>& marks() const { return m_marks; }
    [[nodiscard]] const std::optional<QString>& flashedExcerpt() const { return m_flashed; }

    // The screen's commands (also reached through its buttons and keys).
    void openPdf();
    void toggleTranslation();
    void openFind();
    void copySelection();
    void changeFontSize(double delta); // 0 restores the default size
    // The page the PDF opens at: the current block's page, else 1.
    [[nodiscard]] int pdfPage() const;
    void onMore(const QString& value);
    void requestTranslation();
    // The selection made a highlight (original words, also while the translation is shown).
    void highlight();
    // The selection saved as an excerpt: straight into the current work while the panel is shown
    // on a wide window, else (or with `askWork`) through the save sheet.
    void reference(bool askWork);
    void setPanelShown(bool shown);

protected:
    void focusInEvent(QFocusEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    // A selection as the reader stores it: the anchor and the passage in the original text,
    // with the translated passage beside it when there is one.
    struct Selection {
        Anchor anchor;
        QString text;
        std::optional<QString> translated;
    };

    static QCoro::Task<> _requestTranslation(QPointer<ReaderScreen> self);
    static QCoro::Task<> _reconvert(QPointer<ReaderScreen> self);
    static QCoro::Task<> _editMetadata(QPointer<ReaderScreen> self);
    static QCoro::Task<> _openSettings(QPointer<ReaderScreen> self);
    static QCoro::Task<> _chooseMore(QPointer<ReaderScreen> self);
    static QCoro::Task<> _askWork(QPointer<ReaderScreen> self, Selection selection);
    static QCoro::Task<> _tapHighlight(QPointer<ReaderScreen> self, QString highlightId);
    static QCoro::Task<> _closeReading(QPointer<LibraryController> library, QString id,
                                       std::optional<Progress> progress, bool began);

    void _open();
    void _loadTranslation();
    void _onLibrary();
    void _updatePolling();
    void _onPositions();
    void _restoreLine();
    void _flush();
    void _computeMarks();
    [[nodiscard]] std::pair<QSet<int>, int> _whereSelected() const;
    [[nodiscard]] std::optional<Selection> _selection(bool wholeSentences = false);
    void _flashSaved(const QString& excerptId);
    void _placePanel();
    void _refresh();
    void _showShown(bool keepPlace);
    void _onSelectionChanged();
    void _showSelectionBar(bool focusBar);
    void _message(const QString& text);
    void _announceTranslation();
    [[nodiscard]] LocalArticlePtr _article() const;
    [[nodiscard]] const ArticleContent* _shown() const;
    [[nodiscard]] bool _wide() const;
    [[nodiscard]] const AppLocalizations& _l10n() const;

    ScreenContext m_context;
    QString m_id;
    std::optional<int> m_startBlock;

    std::optional<ArticleContent> m_content;
    bool m_loadFailed = false;
    bool m_began = false;
    bool m_closed = false;
    int m_restoreBlock = 0;
    int m_currentBlock = 0;
    double m_shownPercent = 0;
    bool m_userScrolled = false;
    int m_pendingRestore = 0;
    std::optional<Progress> m_pending;
    QTimer* m_saveTimer;
    std::optional<QString> m_selectedText;

    QHash<int, QList<BlockMark>> m_marks;
    // Stored passages looked up anew in this content (it is not reloaded while the page is open).
    QHash<QString, std::optional<Anchor>> m_foundPassages;
    ReaderTheme m_marksTheme = ReaderTheme::light;
    bool m_marksTranslated = false;

    std::optional<ArticleTranslation> m_translation;
    std::optional<qint64> m_translationTime;
    std::optional<ArticleContent> m_translatedContent;
    QTimer* m_pollTimer;
    std::optional<QString> m_lastTranslationStatus;
    bool m_viewShowsTranslation = false;
    ArticleLook m_look;

    AppBar* m_bar;
    TranslateAction* m_translate = nullptr;
    IconButton* m_pdfButton = nullptr;
    IconButton* m_settingsButton = nullptr;
    IconButton* m_moreButton = nullptr;
    IconButton* m_backButton = nullptr;
    FindBar* m_find;
    ArticleView* m_view;
    Label* m_percent;
    Label* m_messageLabel;
    QPointer<SelectionBar> m_selectionBar;

    QWidget* m_row;
    SidePanel* m_panel = nullptr;
    IconButton* m_panelButton = nullptr;
    bool m_panelShown = true;
    std::optional<QString> m_flashed;
    QTimer* m_flashTimer;
};
