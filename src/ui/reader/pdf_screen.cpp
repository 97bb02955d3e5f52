/*
 * Shows a PDF file in a multi-page QPdfView under an app bar holding the page number and the zoom
 * actions. The view's page navigator holds the current page: goToPage jumps it, and its
 * currentPageChanged signal refreshes the page label. The page asked for is jumped to in the
 * constructor and once more after the first show, because the view sets its own page when first
 * laid out. Zooming switches the view to a custom factor kept between fixed bounds; fitting the
 * width hands the factor back to the view's fit mode.
 */
#include "reader/pdf_screen.h"

#include "l10n/app_localizations.h"
#include "l10n/reader_texts.h"
#include "theme/theme.h"
#include "widgets/app_bar.h"
#include "widgets/button.h"
#include "widgets/label.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPdfDocument>
#include <QPdfPageNavigator>
#include <QPdfView>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// Each zoom step multiplies or divides the factor by this, within the bounds below.
constexpr qreal pdfZoomStep = 1.25;
constexpr qreal pdfZoomMin = 0.25;
constexpr qreal pdfZoomMax = 6;

} // namespace

PdfScreen::PdfScreen(QString file, int page, QString title, const AppLocalizations* l10n,
                     std::function<void()> close, QWidget* parent)
    : QWidget(parent), m_l10n(l10n), m_bar(new AppBar(this)),
      m_pageLabel(new Label(QString(), TextStyle::labelLarge, ColorRole::inkMuted, this)),
      m_document(new QPdfDocument(this)), m_view(new QPdfView(this)) {
    setObjectName(QStringLiteral("pdfScreen"));
    setAutoFillBackground(true);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* back = new IconButton(Icon("arrow_back"), l10n->close(), m_bar);
    back->setObjectName(QStringLiteral("page-back"));
    // The close callback is captured by value and may be empty; the back button then does nothing.
    connect(back, &QAbstractButton::clicked, this, [close] {
        if (close)
            close();
    });
    m_bar->setLeading(back);
    m_bar->setTitle(title);
    m_pageLabel->setObjectName(QStringLiteral("pdfPage"));
    m_bar->addAction(m_pageLabel);
    auto* out = new IconButton(Icon("zoom_out"), l10n->readerTexts().pdfZoomOut(), m_bar);
    connect(out, &QAbstractButton::clicked, this, &PdfScreen::zoomOut);
    m_bar->addAction(out);
    auto* in = new IconButton(Icon("zoom_in"), l10n->readerTexts().pdfZoomIn(), m_bar);
    connect(in, &QAbstractButton::clicked, this, &PdfScreen::zoomIn);
    m_bar->addAction(in);
    auto* fit = new IconButton(Icon("fit_screen"), l10n->readerTexts().pdfFitWidth(), m_bar);
    connect(fit, &QAbstractButton::clicked, this, &PdfScreen::fitWidth);
    m_bar->addAction(fit);
    column->addWidget(m_bar);

    m_view->setObjectName(QStringLiteral("pdfView"));
    m_view->setPageMode(QPdfView::PageMode::MultiPage);
    // The view opens fitting the page width; zoomIn and zoomOut leave this mode, fitWidth returns
    // to it.
    m_view->setZoomMode(QPdfView::ZoomMode::FitToWidth);
    m_view->setDocument(m_document);
    column->addWidget(m_view, 1);
    // A file that does not load leaves pageCount at zero or less; goToPage then does nothing and
    // the page label stays empty.
    m_document->load(file);
    connect(m_view->pageNavigator(), &QPdfPageNavigator::currentPageChanged, this,
            &PdfScreen::_updatePageLabel);
    // Kept for showEvent, which jumps to it again after the first layout.
    m_initialPage = page;
    goToPage(page);
    _updatePageLabel();
    // Focus given to the screen goes to the viewer.
    setFocusProxy(m_view);
}

PdfScreen::~PdfScreen() {
    // The viewer goes first: closing the document tells the viewer, whose page signal would
    // reach labels already deleted.
    delete m_view;
}

void PdfScreen::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Only the first show jumps; later shows keep the page the viewer is on.
    if (m_shown)
        return;
    m_shown = true;
    // The viewer sets its page from its scroll position when it is first laid out: the page
    // asked for is shown once that has happened.
    QTimer::singleShot(0, this, [this] { goToPage(m_initialPage); });
}

int PdfScreen::currentPage() const {
    // The navigator counts pages from 0, the screen from 1.
    return m_view->pageNavigator()->currentPage() + 1;
}

void PdfScreen::goToPage(int page) {
    const int count = m_document->pageCount();
    if (count <= 0)
        return;
    // The page is clamped to 1..count and made 0-based: in a 10-page file page 0 goes to index 0
    // and page 12 to index 9.
    m_view->pageNavigator()->jump(std::clamp(page, 1, count) - 1, QPointF(), 0);
}

void PdfScreen::_updatePageLabel() {
    const int count = m_document->pageCount();
    // Without pages the label is emptied.
    m_pageLabel->setText(count > 0 ? m_l10n->readerTexts().pdfPageOf(currentPage(), count)
                                   : QString());
}

void PdfScreen::zoomIn() {
    m_view->setZoomMode(QPdfView::ZoomMode::Custom);
    // The mode is set to Custom first so the factor set here is the one used. A factor of 1.0
    // becomes 1.25; 5.0 would give 6.25, capped at 6.
    m_view->setZoomFactor(std::min(pdfZoomMax, m_view->zoomFactor() * pdfZoomStep));
}

void PdfScreen::zoomOut() {
    m_view->setZoomMode(QPdfView::ZoomMode::Custom);
    // Dividing: 1.0 becomes 0.8; 0.3 would give 0.24, raised to 0.25.
    m_view->setZoomFactor(std::max(pdfZoomMin, m_view->zoomFactor() / pdfZoomStep));
}

void PdfScreen::fitWidth() {
    m_view->setZoomMode(QPdfView::ZoomMode::FitToWidth);
}

void PdfScreen::keyPressEvent(QKeyEvent* event) {
    const bool control = event->modifiers() & Qt::ControlModifier;
    // Page keys go through goToPage, so they stop at the first and last page instead of wrapping.
    if (event->key() == Qt::Key_PageDown) {
        goToPage(currentPage() + 1);
        return;
    }
    if (event->key() == Qt::Key_PageUp) {
        goToPage(currentPage() - 1);
        return;
    }
    // Both = and + zoom in, as + shares its key with = on common layouts.
    if (control && (event->key() == Qt::Key_Equal || event->key() == Qt::Key_Plus)) {
        zoomIn();
        return;
    }
    if (control && event->key() == Qt::Key_Minus) {
        zoomOut();
        return;
    }
    if (control && event->key() == Qt::Key_0) {
        fitWidth();
        return;
    }
    // Other keys go to the base class, which passes them on to the parent.
    QWidget::keyPressEvent(event);
}
