#pragma once

#include <QWidget>

class AppBar;
class AppLocalizations;
class Label;
class QPdfDocument;
class QPdfView;

// The article's original PDF on a page of its own: an app bar with the title, the page number
// and the zoom buttons, and the PDF viewer opened at a given page. Page Up and Page Down move a
// page, Ctrl+= and Ctrl+- zoom, Ctrl+0 fits the width.
class PdfScreen : public QWidget {
    Q_OBJECT

public:
    // `page` is 1-based; `close` takes the page away (the back button).
    PdfScreen(QString file, int page, QString title, const AppLocalizations* l10n,
              std::function<void()> close, QWidget* parent = nullptr);
    ~PdfScreen() override;

    [[nodiscard]] QPdfView* view() const { return m_view; }
    [[nodiscard]] QPdfDocument* document() const { return m_document; }
    // The page shown, 1-based.
    [[nodiscard]] int currentPage() const;
    void goToPage(int page);
    void zoomIn();
    void zoomOut();
    void fitWidth();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void _updatePageLabel();

    const AppLocalizations* m_l10n;
    AppBar* m_bar;
    Label* m_pageLabel;
    QPdfDocument* m_document;
    QPdfView* m_view;
    int m_initialPage = 1;
    bool m_shown = false;
};
