/*
 * Builds two bottom sheets for collections. NewCollectionSheet collects a name, an optional
 * description, a colour and an ordered list of article ids, and the lazy ArticleChoiceList reports
 * each toggle back into that list. On save it either updates the edited collection or creates one
 * through AnnotationsController, then finishes with the id, which the static show() returns.
 * AddToCollectionSheet records which collections already hold every given article (m_held) and
 * starts m_chosen from that set. It rebuilds its rows whenever the annotations change, and on save
 * it writes each article's full membership set. Both sheets are built, then opened, then awaited,
 * and both cap their panel height with sheetLimited.
 */
#include "collections/collection_sheets.h"
#include "shell/typed_text_guard.h"

#include "collections/collection_metrics.h"
#include "collections/collection_parts.h"
#include "l10n/app_localizations.h"
#include "l10n/collection_texts.h"
#include "platform/detached_task.h"
#include "state/annotations_controller.h"
#include "state/library_controller.h"
#include "theme/palette.h"
#include "theme/theme.h"
#include "widgets/button.h"
#include "widgets/clamped_text.h"
#include "widgets/label.h"
#include "widgets/lazy_item_view.h"
#include "widgets/paint.h"
#include "widgets/painted_button.h"
#include "widgets/selection_controls.h"
#include "widgets/text_field.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QPainter>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

namespace {

namespace sheetMetrics = collection_metrics::sheet;

// The colours in the order they are offered.
const QList<CollectionColor> kSheetColors{CollectionColor::teal,   CollectionColor::orange,
                                          CollectionColor::pink,   CollectionColor::blue,
                                          CollectionColor::purple, CollectionColor::green};

// A sheet's height is limited to a share of the window; what does not fit scrolls in its lists.
QRect sheetLimited(QRect panel, int windowHeight) {
    // A 900-pixel panel under a 600-pixel limit keeps its bottom edge and gets top = bottom + 1 -
    // 600, so it stays anchored to the bottom of the window and shrinks from above.
    const int limit = qRound(windowHeight * sheetMetrics::maxHeightFraction);
    if (panel.height() > limit)
        panel.setTop(panel.bottom() + 1 - limit);
    return panel;
}

// A list that scrolls inside a sheet: it asks for its content's height up to a limit, and can
// shrink to a few lines when the sheet is short.
class SheetListArea : public QScrollArea {
public:
    // widgetResizable makes the content follow the viewport's width, and with no horizontal bar
    // the rows fit that width. Neither the viewport nor the area fills its background, so the
    // sheet's surface shows through. The minimum is two collection rows high.
    explicit SheetListArea(QWidget* parent = nullptr) : QScrollArea(parent) {
        setFrameShape(QFrame::NoFrame);
        setWidgetResizable(true);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        viewport()->setAutoFillBackground(false);
        setAutoFillBackground(false);
        setMinimumHeight(2 * sheetMetrics::collectionRowHeight);
    }
    // The content's wanted height is clamped between the minimum and listPreferredHeight. With no
    // content, the wanted height of 0 clamps up to the minimum. With content 2000 pixels tall, the
    // hint stops at listPreferredHeight and the rest scrolls.
    [[nodiscard]] QSize sizeHint() const override {
        const QWidget* content = widget();
        const int wanted = content ? content->sizeHint().height() : 0;
        return {QScrollArea::sizeHint().width(),
                std::clamp(wanted, minimumHeight(), sheetMetrics::listPreferredHeight)};
    }
};

// A colour to choose: a circle of the colour, ringed in `ink` when chosen (with a check mark)
// and in `surface` otherwise.
class ColorSwatch : public PaintedButton {
public:
    // The object name "color-" plus the colour's wire name is what NewCollectionSheet::swatch's
    // name lookup refers to. Being checkable lets paintEvent draw the chosen state from
    // isChecked().
    ColorSwatch(CollectionColor color, const AppLocalizations& l10n, QWidget* parent)
        : PaintedButton(parent), m_color(color) {
        const QString name = QString(toWire(color));
        setObjectName(QStringLiteral("color-") + name);
        setAccessibleName(l10n.collectionTexts().colorLabel(name));
        setCheckable(true);
        setFixedSize(sheetMetrics::swatchSize, sheetMetrics::swatchSize);
        setCursor(Qt::PointingHandCursor);
    }
    [[nodiscard]] CollectionColor color() const { return m_color; }

protected:
    // The swatch first fills the whole circle, then strokes a ring in ink when checked or in
    // surface otherwise. A check mark is added only when chosen. The focus ring uses half the
    // width as its radius, so it follows the circle.
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        paint::prepare(painter);
        const SorvelPalette& palette = SorvelPalette::of(this);
        const QColor fill = palette.collectionColor(m_color);
        const QRectF box = rect();
        painter.setPen(Qt::NoPen);
        painter.setBrush(fill);
        painter.drawEllipse(box);
        const qreal ring = sheetMetrics::swatchRing;
        painter.setPen(QPen(isChecked() ? palette.ink : palette.surface, ring));
        painter.setBrush(Qt::NoBrush);
        // A stroked pen straddles its path, so the ellipse is inset by half the ring width to keep
        // the whole stroke inside the widget.
        painter.drawEllipse(box.adjusted(ring / 2, ring / 2, -ring / 2, -ring / 2));
        if (isChecked()) {
            const qreal check = sheetMetrics::swatchCheck;
            // The check mark is a swatchCheck-sided square centred on the circle, coloured by
            // onColorFor(fill) to stand out against that fill.
            Icon("check").paint(
                painter, QRectF(box.center() - QPointF(check / 2, check / 2), QSizeF(check, check)),
                onColorFor(fill));
        }
        if (hasVisibleFocus())
            paint::focusRing(painter, box, box.width() / 2, palette.accent);
    }

private:
    CollectionColor m_color;
};

// One article of the new collection sheet: a check box and the title on at most two lines.
class ArticleChoiceRow : public PaintedButton {
public:
    // The check box ignores the mouse and never takes focus, so the row alone handles clicks and
    // keyboard focus. The box is checked here as well because the toggled connection below is made
    // after setChecked, so the initial state never reaches it.
    ArticleChoiceRow(const LocalArticlePtr& article, bool checked, QWidget* parent)
        : PaintedButton(parent) {
        setObjectName(QStringLiteral("choose-") + article->meta.id);
        setCheckable(true);
        setChecked(checked);
        setFocusPolicy(Qt::StrongFocus);
        m_box = new Checkbox(QString(), this);
        m_box->setAttribute(Qt::WA_TransparentForMouseEvents);
        m_box->setFocusPolicy(Qt::NoFocus);
        m_box->setChecked(checked);
        m_title = new ClampedText(article->meta.displayTitle(), sorvelFont(TextStyle::bodyMedium),
                                  ColorRole::ink, this);
        m_title->setMaximumLines(sheetMetrics::articleTitleLines);
        m_title->setAttribute(Qt::WA_TransparentForMouseEvents);
        setAccessibleName(article->meta.displayTitle());
        connect(this, &QAbstractButton::toggled, m_box, &QAbstractButton::setChecked);
    }

protected:
    // The check box is centred vertically at the left padding, and the title starts after it plus
    // rowGap. With, say, width 300, padding 16, a 24-pixel box and a gap of 12, left is 52 and
    // textWidth is 232. The text height is the title's need at that width, capped at the row
    // height, and centred.
    void resizeEvent(QResizeEvent*) override {
        const QSize box = m_box->sizeHint();
        const int padding = sheetMetrics::rowPaddingH;
        m_box->setGeometry(padding, (height() - box.height()) / 2, box.width(), box.height());
        const int left = padding + box.width() + sheetMetrics::rowGap;
        const int textWidth = std::max(0, width() - left - padding);
        const int textHeight = std::min(height(), m_title->heightForWidth(textWidth));
        m_title->setGeometry(left, (height() - textHeight) / 2, textWidth, textHeight);
    }
    // Only hover, press or visible focus paints a rounded state layer; otherwise nothing is drawn
    // and the sheet shows through.
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        paint::prepare(painter);
        const SorvelPalette& palette = SorvelPalette::of(this);
        if (isHovered() || isDown() || hasVisibleFocus()) {
            painter.setPen(Qt::NoPen);
            painter.setBrush(
                paint::stateLayer(palette.ink, isHovered(), isDown(), hasVisibleFocus()));
            painter.drawPath(paint::rounded(rect(), tokens::radius::small));
        }
    }

private:
    Checkbox* m_box;
    ClampedText* m_title;
};

} // namespace

namespace collections_detail {

// The library's articles, built lazily (a library may hold thousands).
class ArticleChoiceList : public LazyItemView {
public:
    using Toggle = std::function<void(const QString&, bool)>;

    // m_chosen is the list's own set of chosen ids, read when rows are built. m_toggle carries
    // each change to the owner.
    ArticleChoiceList(std::vector<LocalArticlePtr> articles, Toggle toggle)
        : m_articles(std::move(articles)), m_toggle(std::move(toggle)) {
        setObjectName(QStringLiteral("collection-articles"));
    }

    // Replacing the set and rebuilding makes rows already built take the new states.
    void setChosen(QSet<QString> chosen) {
        m_chosen = std::move(chosen);
        rebuild();
    }
    // Builds the rows in view again (the sheet around the list moved).
    void refresh() { rebuild(); }
    [[nodiscard]] int itemCount() const override { return int(m_articles.size()); }
    // The height is the full list (for example 120 articles × articleRowHeight). SheetListArea
    // clamps this to its preferred height and scrolls the rest.
    [[nodiscard]] QSize sizeHint() const override {
        return {LazyItemView::sizeHint().width(),
                int(m_articles.size()) * sheetMetrics::articleRowHeight};
    }

protected:
    // Each article gets a full-width row of articleRowHeight stacked from the top. The returned
    // total height is itemCount × row.
    int layoutItems(int width, QList<QRect>& rects) const override {
        const int row = sheetMetrics::articleRowHeight;
        rects.reserve(itemCount());
        for (int i = 0; i < itemCount(); ++i)
            rects.append(QRect(0, i * row, width, row));
        return itemCount() * row;
    }
    // A row's initial state comes from m_chosen, so a row rebuilt after scrolling away and back
    // still shows the choice. The toggle updates the local set before calling m_toggle, so both
    // stay in step. The connection's context is the row, so it ends when the row is destroyed.
    QWidget* makeItem(int index) override {
        const LocalArticlePtr& article = m_articles[std::size_t(index)];
        auto* row = new ArticleChoiceRow(article, m_chosen.contains(article->meta.id), this);
        connect(row, &QAbstractButton::toggled, row, [this, id = article->meta.id](bool on) {
            if (on)
                m_chosen.insert(id);
            else
                m_chosen.remove(id);
            m_toggle(id, on);
        });
        return row;
    }
    [[nodiscard]] QString itemKey(int index) const override {
        return m_articles[std::size_t(index)]->meta.id;
    }

private:
    std::vector<LocalArticlePtr> m_articles;
    QSet<QString> m_chosen;
    Toggle m_toggle;
};

} // namespace collections_detail

using collections_detail::ArticleChoiceList;

// A new collection starts teal, while an edited one keeps its colour. m_chosen is filled only from
// initialArticleIds.
NewCollectionSheet::NewCollectionSheet(QWidget* context, AnnotationsController* annotations,
                                       LibraryController* library, const AppLocalizations* l10n,
                                       std::optional<Collection> editing,
                                       QStringList initialArticleIds)
    : BottomSheet(context), m_annotations(annotations), m_l10n(l10n), m_editing(std::move(editing)),
      m_color(m_editing ? m_editing->color : CollectionColor::teal) {
    setObjectName(QStringLiteral("collection-sheet"));
    // Duplicates are dropped while the first occurrence keeps its place: ["a", "b", "a"] becomes
    // ["a", "b"].
    for (const QString& id : initialArticleIds) {
        if (!m_chosen.contains(id))
            m_chosen.append(id);
    }
    auto* body = new QWidget;
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(sheetMetrics::paddingH, 0, sheetMetrics::paddingH, 0);
    column->setSpacing(0);
    auto* title = new Label(m_editing ? l10n->collectionTexts().editCollection()
                                      : l10n->collectionTexts().newCollection(),
                            TextStyle::titleLarge, ColorRole::ink, body);
    title->setObjectName(QStringLiteral("collection-sheet-title"));
    column->addWidget(title);
    column->addSpacing(sheetMetrics::titleGap);

    m_name = new TextField(l10n->nameLabel(), body);
    m_name->setObjectName(QStringLiteral("collection-name"));
    // The name is prefilled only when editing. The description is prefilled only when the edited
    // collection has one, since it is optional.
    if (m_editing)
        m_name->setText(m_editing->name);
    column->addWidget(m_name);
    column->addSpacing(sheetMetrics::fieldGap);
    m_description = new TextField(l10n->collectionTexts().descriptionOptional(), body);
    m_description->setObjectName(QStringLiteral("collection-description"));
    if (m_editing && m_editing->description)
        m_description->setText(*m_editing->description);
    column->addWidget(m_description);
    column->addSpacing(sheetMetrics::sectionGap);

    auto* colors = new QHBoxLayout;
    colors->setContentsMargins(0, 0, 0, 0);
    colors->setSpacing(sheetMetrics::swatchSpacing);
    // Swatches are appended in kSheetColors order, so swatch() can index m_swatches with
    // kSheetColors.indexOf.
    for (const CollectionColor color : kSheetColors) {
        auto* swatch = new ColorSwatch(color, *l10n, body);
        connect(swatch, &QAbstractButton::clicked, this, [this, color] { chooseColor(color); });
        colors->addWidget(swatch);
        m_swatches.append(swatch);
    }
    // The stretch keeps the swatches packed to the left.
    colors->addStretch(1);
    column->addLayout(colors);
    column->addSpacing(sheetMetrics::sectionGap);

    m_count = new Label(QString(), TextStyle::labelLarge, ColorRole::inkMuted, body);
    m_count->setObjectName(QStringLiteral("collection-chosen"));
    column->addWidget(m_count);
    auto* area = new SheetListArea(body);
    // The callback keeps m_chosen ordered by the time of choosing. A newly checked id goes to the
    // end unless already present, an unchecked id is removed everywhere, and _update then
    // refreshes the count.
    m_list = new ArticleChoiceList(library->articles(), [this](const QString& id, bool on) {
        if (on && !m_chosen.contains(id))
            m_chosen.append(id);
        else if (!on)
            m_chosen.removeAll(id);
        _update();
    });
    // The list gets a set copy of the initial choice, so pre-chosen articles show checked.
    m_list->setChosen(QSet<QString>(m_chosen.begin(), m_chosen.end()));
    area->setWidget(m_list);
    // The sheet's surface shows through the list.
    m_list->setAutoFillBackground(false);
    // Stretch factor 1 gives the list area whatever height the body has left.
    column->addWidget(area, 1);
    setContent(body);

    // The final button stays in view on a short window: the body scrolls above it.
    auto* footer = new QWidget;
    auto* footerColumn = new QVBoxLayout(footer);
    // The top margin listGap separates the footer's button from the list above it.
    footerColumn->setContentsMargins(sheetMetrics::paddingH, sheetMetrics::listGap,
                                     sheetMetrics::paddingH, sheetMetrics::paddingBottom);
    m_save =
        new Button(ButtonStyle::filled,
                   m_editing ? l10n->save() : l10n->collectionTexts().createCollection(), footer);
    m_save->setObjectName(QStringLiteral("collection-save"));
    connect(m_save, &QAbstractButton::clicked, this, &NewCollectionSheet::save);
    footerColumn->addWidget(m_save);
    setFooter(footer);
    guardTypedText(discardPromptOf(*l10n));
    // The list builds the rows in view; the sheet sliding in moves it without telling it.
    panel()->installEventFilter(this);

    // Each name change re-runs _update so the save button's enablement follows the text.
    connect(m_name, &TextField::textChanged, this, [this] { _update(); });
    // Return in either field goes to save, which itself refuses a blank name because this path
    // bypasses the disabled button.
    connect(m_name->lineEdit(), &QLineEdit::returnPressed, this, &NewCollectionSheet::save);
    connect(m_description->lineEdit(), &QLineEdit::returnPressed, this, &NewCollectionSheet::save);
    // The swatches were created unchecked, so choosing the initial colour checks the matching one.
    chooseColor(m_color);
    _update();
    // A new collection starts with its name; an edited one is changed where the user points.
    if (!m_editing)
        QTimer::singleShot(0, m_name->lineEdit(),
                           [edit = m_name->lineEdit()] { edit->setFocus(); });
}

// The sheet is allocated, opened and awaited. An absent or invalid answer gives nullopt; otherwise
// save's finish(id) yields the collection id as a string.
QCoro::Task<std::optional<QString>>
NewCollectionSheet::show(QWidget* context, AnnotationsController* annotations,
                         LibraryController* library, const AppLocalizations* l10n,
                         std::optional<Collection> editing, QStringList initialArticleIds) {
    auto* sheet = new NewCollectionSheet(context, annotations, library, l10n, std::move(editing),
                                         std::move(initialArticleIds));
    sheet->open();
    const std::optional<QVariant> answer = co_await sheet->result();
    if (!answer || !answer->isValid())
        co_return std::nullopt;
    co_return answer->toString();
}

QWidget* NewCollectionSheet::articleList() const {
    return m_list;
}

// For a colour missing from kSheetColors, indexOf gives -1 and QList::value returns nullptr.
QAbstractButton* NewCollectionSheet::swatch(CollectionColor color) const {
    return m_swatches.value(kSheetColors.indexOf(color));
}

// Every entry of m_swatches is a ColorSwatch made in the constructor, so the cast holds. Exactly
// one swatch ends up checked when the colour is in kSheetColors, and none otherwise.
void NewCollectionSheet::chooseColor(CollectionColor color) {
    m_color = color;
    for (QAbstractButton* swatch : std::as_const(m_swatches))
        swatch->setChecked(static_cast<ColorSwatch*>(swatch)->color() == color);
}

// The count reflects m_chosen's size. The button is disabled for a name of only spaces, such as "
// ", because it is checked after trimming.
void NewCollectionSheet::_update() {
    m_count->setText(m_l10n->collectionTexts().chosenCount(m_chosen.size()));
    m_save->setEnabled(!m_name->text().trimmed().isEmpty());
}

// isFinished stops a second write when Return and a click both reach save. When editing, the
// fields and the article list are written separately under the existing id. When creating, the
// controller returns the new id, and finish(id) hands it to show().
void NewCollectionSheet::save() {
    if (isFinished() || m_name->text().trimmed().isEmpty())
        return;
    QString id;
    if (m_editing) {
        id = m_editing->id;
        m_annotations->updateCollection(id, m_name->text(), m_color, m_description->text());
        m_annotations->setCollectionArticles(id, m_chosen);
    } else {
        id = m_annotations->createCollection(m_name->text(), m_color, m_chosen,
                                             m_description->text());
    }
    finish(id);
}

// The panel is limited by the sheet's own height, not the panel's.
QRect NewCollectionSheet::panelGeometry() const {
    return sheetLimited(BottomSheet::panelGeometry(), height());
}

// A move or resize of the panel posts a refresh for after the current event, when the new geometry
// is in place. The list is the timer's context, so the call is dropped if the list is gone. The
// event is still passed on.
bool NewCollectionSheet::eventFilter(QObject* watched, QEvent* event) {
    if (watched == panel() && (event->type() == QEvent::Move || event->type() == QEvent::Resize))
        QTimer::singleShot(0, m_list, [list = m_list] { list->refresh(); });
    return BottomSheet::eventFilter(watched, event);
}

// AddToCollectionSheet

namespace {

// One collection of the add-to-collection sheet: its dot, its name and a check box at the end.
class CollectionChoiceRow : public PaintedButton {
public:
    // The name label ignores its width hint and may shrink to 0, so a long name cannot widen the
    // fixed-height row. Its stretch pushes the check box to the end. The box mirrors the row
    // through toggled, and both get the initial state since setChecked precedes the connection.
    CollectionChoiceRow(const Collection& collection, bool checked, QWidget* parent)
        : PaintedButton(parent) {
        setObjectName(QStringLiteral("add-to-") + collection.id);
        setCheckable(true);
        setChecked(checked);
        setFocusPolicy(Qt::StrongFocus);
        setFixedHeight(sheetMetrics::collectionRowHeight);
        setAccessibleName(collection.name);
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(sheetMetrics::rowPaddingH, 0, sheetMetrics::rowPaddingH, 0);
        row->setSpacing(sheetMetrics::rowGap);
        auto* dot = new CollectionDot(collection.color, collection_metrics::screen::dotSize, this);
        row->addWidget(dot);
        auto* name = new Label(collection.name, TextStyle::bodyLarge, ColorRole::ink, this);
        name->setWordWrap(false);
        name->setAttribute(Qt::WA_TransparentForMouseEvents);
        name->setMinimumWidth(0);
        name->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        row->addWidget(name, 1);
        m_box = new Checkbox(QString(), this);
        m_box->setAttribute(Qt::WA_TransparentForMouseEvents);
        m_box->setFocusPolicy(Qt::NoFocus);
        m_box->setChecked(checked);
        row->addWidget(m_box);
        connect(this, &QAbstractButton::toggled, m_box, &QAbstractButton::setChecked);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        paint::prepare(painter);
        const SorvelPalette& palette = SorvelPalette::of(this);
        if (isHovered() || isDown() || hasVisibleFocus()) {
            painter.setPen(Qt::NoPen);
            painter.setBrush(
                paint::stateLayer(palette.ink, isHovered(), isDown(), hasVisibleFocus()));
            painter.drawPath(paint::rounded(rect(), tokens::radius::small));
        }
    }

private:
    Checkbox* m_box;
};

} // namespace

// m_held takes only collections holding every article. For articles a and b, a collection holding
// a, b and c qualifies, but one holding only a does not. The empty check matters because all_of
// over no articles is true, which would mark every collection.
AddToCollectionSheet::AddToCollectionSheet(QWidget* context, AnnotationsController* annotations,
                                           const AppLocalizations* l10n,
                                           std::vector<LocalArticlePtr> articles)
    : BottomSheet(context), m_annotations(annotations), m_l10n(l10n),
      m_articles(std::move(articles)) {
    setObjectName(QStringLiteral("add-to-collection-sheet"));
    for (const Collection& collection : m_annotations->collections()) {
        const bool holdsAll =
            !m_articles.empty() &&
            std::all_of(m_articles.begin(), m_articles.end(), [&](const LocalArticlePtr& article) {
                return collection.articleIds.contains(article->meta.id);
            });
        if (holdsAll)
            m_held.insert(collection.id);
    }
    // Starting m_chosen from m_held makes the first rows checked exactly where every article is
    // already held.
    m_chosen = m_held;
    auto* body = new QWidget;
    m_body = body;
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(sheetMetrics::paddingH, 0, sheetMetrics::paddingH,
                               sheetMetrics::paddingBottom);
    column->setSpacing(0);
    column->addWidget(new Label(l10n->addToCollection(), TextStyle::titleLarge, ColorRole::ink));
    column->addSpacing(sheetMetrics::addTitleGap);
    // One article by its title, several by their number.
    auto* subtitle = new ClampedText(
        m_articles.size() == 1 ? m_articles.front()->meta.displayTitle()
                               : l10n->collectionTexts().articleCount(qint64(m_articles.size())),
        sorvelFont(TextStyle::bodyMedium), ColorRole::inkMuted);
    subtitle->setObjectName(QStringLiteral("add-to-collection-article"));
    // One line keeps the subtitle a fixed height whether it shows a title or a count.
    subtitle->setMaximumLines(1);
    column->addWidget(subtitle);
    column->addSpacing(sheetMetrics::addSubtitleGap);

    // m_rows is the scrolled container whose vertical layout _refresh refills.
    auto* area = new SheetListArea(body);
    m_rows = new QWidget;
    auto* rows = new QVBoxLayout(m_rows);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(0);
    area->setWidget(m_rows);
    m_rows->setAutoFillBackground(false);
    m_area = area;
    column->addWidget(area, 1);

    auto* add = new Button(ButtonStyle::text, l10n->collectionTexts().newCollectionPlus(), body);
    add->setObjectName(QStringLiteral("add-to-collection-new"));
    // The click only starts the coroutine; runDetached runs it without being awaited.
    connect(add, &QAbstractButton::clicked, this,
            [this] { runDetached(newCollection(), "add to collection: new collection"); });
    column->addWidget(add, 0, Qt::AlignLeft);
    column->addSpacing(sheetMetrics::buttonGap);
    m_save = new Button(ButtonStyle::filled, l10n->save(), body);
    m_save->setObjectName(QStringLiteral("add-to-collection-save"));
    connect(m_save, &QAbstractButton::clicked, this, &AddToCollectionSheet::save);
    column->addWidget(m_save);
    setContent(body);

    // Any annotation change rebuilds the rows from the current collections, keeping m_chosen, so a
    // collection made elsewhere appears while the sheet is open.
    connect(m_annotations, &AnnotationsController::changed, this, &AddToCollectionSheet::_refresh);
    _refresh();
}

// Wraps the one article in a vector and awaits the multi-article show, dropping its saved flag.
QCoro::Task<> AddToCollectionSheet::show(QWidget* context, AnnotationsController* annotations,
                                         const AppLocalizations* l10n, LocalArticlePtr article) {
    std::vector<LocalArticlePtr> articles{std::move(article)};
    auto shown = show(context, annotations, l10n, std::move(articles));
    co_await shown;
}

// Any answer counts as saved; save finishes with true, and only a result without a value gives
// false.
QCoro::Task<bool> AddToCollectionSheet::show(QWidget* context, AnnotationsController* annotations,
                                             const AppLocalizations* l10n,
                                             std::vector<LocalArticlePtr> articles) {
    auto* sheet = new AddToCollectionSheet(context, annotations, l10n, std::move(articles));
    sheet->open();
    const std::optional<QVariant> answer = co_await sheet->result();
    co_return answer.has_value();
}

// Old rows are hidden and unparented at once, so row() and the layout no longer see them, and
// their deletion waits for the event loop. New rows take their state from m_chosen, so choices
// survive a rebuild.
void AddToCollectionSheet::_refresh() {
    if (m_annotations->isDisposed())
        return;
    for (QWidget* old : m_rows->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
        old->hide();
        old->setParent(nullptr);
        old->deleteLater();
    }
    for (const Collection& collection : m_annotations->collections()) {
        auto* row = new CollectionChoiceRow(collection, m_chosen.contains(collection.id), m_rows);
        // Each row's toggle writes straight into m_chosen; nothing is sent to the controller
        // before save.
        connect(row, &QAbstractButton::toggled, this, [this, id = collection.id](bool on) {
            if (on)
                m_chosen.insert(id);
            else
                m_chosen.remove(id);
        });
        m_rows->layout()->addWidget(row);
        row->show();
    }
    // The sheet takes the height of the new rows at once.
    m_rows->layout()->invalidate();
    m_area->updateGeometry();
    m_body->layout()->invalidate();
    relayout();
}

// Looks among m_rows' direct children by the object name "add-to-" plus the id, so unparented old
// rows are never found; returns nullptr when no row exists.
QAbstractButton* AddToCollectionSheet::row(const QString& collectionId) const {
    return m_rows->findChild<QAbstractButton*>(QStringLiteral("add-to-") + collectionId,
                                               Qt::FindDirectChildrenOnly);
}

// A shown row is toggled so that its own signal updates m_chosen and its check box follows.
// Without a row, the id is flipped in the set directly, because remove returns false only when the
// id was absent.
void AddToCollectionSheet::toggle(const QString& collectionId) {
    if (QAbstractButton* line = row(collectionId)) {
        line->toggle();
        return;
    }
    if (!m_chosen.remove(collectionId))
        m_chosen.insert(collectionId);
}

// Passes a QPointer so the coroutine can tell whether the sheet survived the await.
QCoro::Task<> AddToCollectionSheet::newCollection() {
    return _newCollection(this);
}

// The new-collection sheet opens over this one with these articles pre-chosen, so the created
// collection already holds them. After the await, it stops if this sheet is gone or finished, or
// if the new sheet was dismissed. Otherwise it checks the new collection and rebuilds the rows.
QCoro::Task<> AddToCollectionSheet::_newCollection(QPointer<AddToCollectionSheet> self) {
    if (!self)
        co_return;
    QStringList ids;
    for (const LocalArticlePtr& article : self->m_articles)
        ids.append(article->meta.id);
    auto shown = NewCollectionSheet::show(self, self->m_annotations, self->m_annotations->library(),
                                          self->m_l10n, std::nullopt, ids);
    const std::optional<QString> id = co_await shown;
    if (!self || !id || self->isFinished())
        co_return;
    self->m_chosen.insert(*id);
    self->_refresh();
}

// dropped is what was held by all articles and is now unchecked. Each article's set is m_chosen
// plus every collection currently holding it that is not dropped. With held {X}, chosen {Y} and an
// article in X and Z, dropped is {X} and the article gets {Y, Z}.
void AddToCollectionSheet::save() {
    if (isFinished())
        return;
    // Each article keeps the collections the sheet left as they were.
    const QSet<QString> dropped = m_held - m_chosen;
    for (const LocalArticlePtr& article : m_articles) {
        QSet<QString> memberships = m_chosen;
        for (const Collection& collection : m_annotations->collections()) {
            if (collection.articleIds.contains(article->meta.id) &&
                !dropped.contains(collection.id))
                memberships.insert(collection.id);
        }
        m_annotations->addToCollections(article->meta.id, memberships);
    }
    finish(true);
}

// Same height cap as the new-collection sheet, measured against this sheet's height.
QRect AddToCollectionSheet::panelGeometry() const {
    return sheetLimited(BottomSheet::panelGeometry(), height());
}
