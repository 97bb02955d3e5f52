/*
 * Builds the gallery's pages: two GalleryTexts tables supply every translated string, and
 * galleryPages pairs each page name with a fixed root size and a builder function. The caller
 * hands each builder an empty root widget that already carries a palette. The builder installs one
 * layout on that root and fills it with components, and layouts reparent those components so root
 * owns them. Several builders read colours through SorvelPalette::of(root) while they run, so the
 * palette has to be in place before building starts. The dialog, sheet and filter-sheet pages
 * first build the narrow page as a backdrop, hide its snack bar, then open their overlay on top.
 */
#include "pages.h"

#include "theme/brand_title.h"
#include "theme/palette.h"
#include "theme/theme.h"
#include "widgets/app_bar.h"
#include "widgets/avatar.h"
#include "widgets/button.h"
#include "widgets/chip.h"
#include "widgets/dialog.h"
#include "widgets/empty_state.h"
#include "widgets/label.h"
#include "widgets/list_tile.h"
#include "widgets/navigation.h"
#include "widgets/popup_menu.h"
#include "widgets/progress.h"
#include "widgets/selection_controls.h"
#include "widgets/slider.h"
#include "widgets/snack_bar.h"
#include "widgets/surfaces.h"
#include "widgets/tag.h"
#include "widgets/text_area.h"
#include "widgets/text_field.h"
#include "widgets/tooltip.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QVBoxLayout>

// Assigns every string the builders read. The states and sections arrays are indexed 0 to 4, and
// builders pair states[i] with readingStateKeys()[i] and sections[i] with the i-th navigation
// icon, so each slot must keep its position.
GalleryTexts englishTexts() {
    GalleryTexts t;
    // The language code becomes the last part of each output file name, as in
    // buttons-light-en.png.
    t.language = QStringLiteral("en");
    t.importPdf = QStringLiteral("Import PDF");
    t.searchArticles = QStringLiteral("Search articles");
    t.tryAgain = QStringLiteral("Try again");
    t.loadMore = QStringLiteral("Load more");
    t.dismiss = QStringLiteral("Dismiss");
    t.save = QStringLiteral("Save");
    t.cancel = QStringLiteral("Cancel");
    t.deleteText = QStringLiteral("Delete");
    t.deleteTitle = QStringLiteral("Delete article?");
    t.deleteMessage =
        QStringLiteral("\"Predictive maintenance with virtual sensors\" will be deleted from all "
                       "devices.");
    t.journal = QStringLiteral("Journal");
    t.clearJournal = QStringLiteral("Clear journal filter");
    t.changeStatus = QStringLiteral("Change status");
    t.light = QStringLiteral("Light");
    t.sepia = QStringLiteral("Sepia");
    t.dark = QStringLiteral("Dark");
    t.email = QStringLiteral("Email");
    t.password = QStringLiteral("Password");
    t.show = QStringLiteral("Show");
    t.hide = QStringLiteral("Hide");
    t.passwordError = QStringLiteral("Incorrect email or password. Check and try again.");
    t.searchHint = QStringLiteral("Title, author, DOI, or subject");
    t.clearSearch = QStringLiteral("Clear search");
    t.name = QStringLiteral("Name");
    t.acceptTerms = QStringLiteral("I have read and accept the terms of use");
    t.readTranslated = QStringLiteral("Read translated");
    t.fontSize = QStringLiteral("Font size");
    // The order follows the reading-state keys used for colours, so moving a label here gives it
    // another state's colour in every swatch, tag and sheet.
    t.states[0] = QStringLiteral("Not started");
    t.states[1] = QStringLiteral("Want to read");
    t.states[2] = QStringLiteral("Reading");
    t.states[3] = QStringLiteral("Read");
    t.states[4] = QStringLiteral("Abandoned");
    // Index 2 is the item selected on the narrow page and index 0 is the one selected on the wide
    // page, so the order decides which section looks active.
    t.sections[0] = QStringLiteral("Home");
    t.sections[1] = QStringLiteral("Search");
    t.sections[2] = QStringLiteral("Library");
    t.sections[3] = QStringLiteral("References");
    t.sections[4] = QStringLiteral("Profile");
    t.profile = QStringLiteral("Profile");
    t.importPdfs = QStringLiteral("Import PDFs");
    t.moreOptions = QStringLiteral("More options");
    t.articleDeleted = QStringLiteral("Article deleted");
    t.undo = QStringLiteral("Undo");
    t.offline = QStringLiteral("No internet connection");
    t.offlineBody = QStringLiteral(
        "Article search needs the internet. Your Library is still available offline.");
    t.appLanguage = QStringLiteral("App language");
    t.system = QStringLiteral("System");
    t.portuguese = QStringLiteral("Portuguese");
    t.english = QStringLiteral("English");
    t.signOut = QStringLiteral("Sign out");
    t.deleteAccount = QStringLiteral("Delete account");
    t.waitingUpload = QStringLiteral("Waiting to upload");
    t.resultTitle =
        QStringLiteral("Virtual sensors for predictive maintenance of rotating machines");
    // The byline is the same in both tables because it holds names and a year, not translated
    // text.
    t.resultByline = QStringLiteral("Silva, M.; Oliveira, R. · 2023");
    t.openPdf = QStringLiteral("Open PDF");
    t.reconvert = QStringLiteral("Reconvert");
    t.download = QStringLiteral("Download");
    t.emptyTitle = QStringLiteral("Your library is empty");
    t.emptyBody = QStringLiteral("Import PDFs you already have or find articles online.");
    t.abstractOnly = QStringLiteral("Abstract only");
    t.developmentOnly = QStringLiteral("Development only");
    t.authors = QStringLiteral("Authors");
    t.authorsHelp = QStringLiteral("One author per line, or separated by commas/semicolons");
    t.publisher = QStringLiteral("Publisher");
    t.noJournal = QStringLiteral("No journal");
    return t;
}

// Mirrors englishTexts field by field. Any field set there but not here leaves that component's
// Portuguese rendering with no text, while the English one has it.
GalleryTexts portugueseTexts() {
    GalleryTexts t;
    // Gives the "-pt" suffix of the output files.
    t.language = QStringLiteral("pt");
    t.importPdf = QStringLiteral("Importar PDF");
    t.searchArticles = QStringLiteral("Buscar artigos");
    t.tryAgain = QStringLiteral("Tentar de novo");
    t.loadMore = QStringLiteral("Carregar mais");
    t.dismiss = QStringLiteral("Descartar");
    t.save = QStringLiteral("Salvar");
    t.cancel = QStringLiteral("Cancelar");
    t.deleteText = QStringLiteral("Apagar");
    t.deleteTitle = QStringLiteral("Apagar artigo?");
    t.deleteMessage = QStringLiteral(
        "\"Manutenção preditiva com sensores virtuais\" será apagado de todos os aparelhos.");
    t.journal = QStringLiteral("Revista");
    t.clearJournal = QStringLiteral("Limpar filtro de revista");
    t.changeStatus = QStringLiteral("Mudar estado");
    t.light = QStringLiteral("Claro");
    t.sepia = QStringLiteral("Sépia");
    t.dark = QStringLiteral("Escuro");
    t.email = QStringLiteral("E-mail");
    t.password = QStringLiteral("Senha");
    t.show = QStringLiteral("Mostrar");
    t.hide = QStringLiteral("Ocultar");
    t.passwordError = QStringLiteral("E-mail ou senha incorretos. Confira e tente de novo.");
    t.searchHint = QStringLiteral("Título, autor, DOI ou assunto");
    t.clearSearch = QStringLiteral("Limpar busca");
    t.name = QStringLiteral("Nome");
    t.acceptTerms = QStringLiteral("Li e aceito os termos de uso");
    t.readTranslated = QStringLiteral("Ler traduzido");
    t.fontSize = QStringLiteral("Tamanho da letra");
    t.states[0] = QStringLiteral("Não iniciado");
    t.states[1] = QStringLiteral("Quero ler");
    t.states[2] = QStringLiteral("Lendo");
    t.states[3] = QStringLiteral("Lido");
    t.states[4] = QStringLiteral("Abandonado");
    t.sections[0] = QStringLiteral("Início");
    t.sections[1] = QStringLiteral("Buscar");
    t.sections[2] = QStringLiteral("Estante");
    t.sections[3] = QStringLiteral("Referências");
    t.sections[4] = QStringLiteral("Perfil");
    t.profile = QStringLiteral("Perfil");
    t.importPdfs = QStringLiteral("Importar PDFs");
    t.moreOptions = QStringLiteral("Mais opções");
    t.articleDeleted = QStringLiteral("Artigo apagado");
    t.undo = QStringLiteral("Desfazer");
    t.offline = QStringLiteral("Sem conexão com a internet");
    t.offlineBody = QStringLiteral("A busca de artigos precisa de internet. A sua Estante continua "
                                   "disponível para ler offline.");
    t.appLanguage = QStringLiteral("Idioma do app");
    t.system = QStringLiteral("Sistema");
    t.portuguese = QStringLiteral("Português");
    t.english = QStringLiteral("Inglês");
    t.signOut = QStringLiteral("Sair");
    t.deleteAccount = QStringLiteral("Excluir conta");
    t.waitingUpload = QStringLiteral("Aguardando envio");
    t.resultTitle =
        QStringLiteral("Sensores virtuais para manutenção preditiva de máquinas rotativas");
    t.resultByline = QStringLiteral("Silva, M.; Oliveira, R. · 2023");
    t.openPdf = QStringLiteral("PDF aberto");
    t.reconvert = QStringLiteral("Reconverter");
    t.download = QStringLiteral("Baixar");
    t.emptyTitle = QStringLiteral("Sua estante está vazia");
    t.emptyBody = QStringLiteral("Importe PDFs que você já tem ou encontre artigos online.");
    t.abstractOnly = QStringLiteral("Só resumo");
    t.developmentOnly = QStringLiteral("Só para desenvolvimento");
    t.authors = QStringLiteral("Autores");
    t.authorsHelp = QStringLiteral("Um autor por linha, ou separados por vírgulas/ponto e vírgula");
    t.publisher = QStringLiteral("Editora");
    t.noJournal = QStringLiteral("Sem revista");
    return t;
}

namespace {

// Produces the small muted heading above each group. Word wrap is off, so a long caption widens
// its row instead of growing taller. The parent may stay null because adding the label to a layout
// reparents it.
Label* _caption(const QString& text, QWidget* parent = nullptr) {
    auto* label = new Label(text, TextStyle::labelMedium, ColorRole::inkMuted, parent);
    label->setWordWrap(false);
    return label;
}

// Installs the vertical layout directly on root. This works only while root has no layout yet, so
// each builder calls it at most once per widget. The default is a 24 px margin and 12 px spacing.
QVBoxLayout* _column(QWidget* root, int margin = 24, int spacing = 12) {
    auto* layout = new QVBoxLayout(root);
    layout->setContentsMargins(margin, margin, margin, margin);
    layout->setSpacing(spacing);
    return layout;
}

// Adds the caption and then an empty horizontal row below it, and returns that row. Callers add
// widgets and finish with addStretch, so the controls keep their size hints and sit at the left.
QHBoxLayout* _row(QVBoxLayout* column, const QString& caption) {
    column->addWidget(_caption(caption));
    auto* row = new QHBoxLayout;
    row->setSpacing(12);
    column->addLayout(row);
    return row;
}

// A cover placeholder tinted with a topic's colour.
class GalleryCover : public QWidget {
public:
    // The 110 px minimum keeps the cover visible even when the card is short. The stretch factor
    // of 1 used in _shelf gives it any extra height.
    explicit GalleryCover(QString topic) : m_topic(std::move(topic)) { setMinimumHeight(110); }

protected:
    // Fills a rounded rectangle (radius 8) twice: first with the muted surface, then with the
    // topic colour at 18% opacity on top, so the tint is mixed over the surface. The 28 px icon is
    // centred, so a 200×110 cover draws it at (86, 41).
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const SorvelPalette& p = SorvelPalette::of(this);
        QPainterPath path;
        path.addRoundedRect(QRectF(rect()), 8, 8);
        painter.fillPath(path, p.surfaceMuted);
        painter.fillPath(path, withOpacity(p.topicColor(m_topic), 0.18));
        Icon("article").paint(painter, QRectF(width() / 2.0 - 14, height() / 2.0 - 14, 28, 28),
                              withOpacity(p.inkMuted, 0.6));
    }

private:
    QString m_topic;
};

// A topic pill: the topic's colour as a dot on a chip.
class TopicChip : public Chip {
public:
    // Stores the topic so the dot can be recomputed later. The chip text is the topic itself.
    explicit TopicChip(const QString& topic) : Chip(ChipStyle::action, topic), m_topic(topic) {}

protected:
    // The dot colour is set here, not in the constructor. It is refreshed on each palette or
    // parent change, so it follows whichever palette is in effect once the chip sits under the
    // themed root. The base handler still runs for every event.
    void changeEvent(QEvent* event) override {
        if (event->type() == QEvent::PaletteChange || event->type() == QEvent::ParentChange)
            setLeadingDot(SorvelPalette::of(this).topicColor(m_topic));
        Chip::changeEvent(event);
    }

private:
    QString m_topic;
};

// A grid of placeholder article cards, the content the floating bar and overlays sit on.
QWidget* _shelf(const GalleryTexts& t, int columns) {
    // Creates columns × 2 outlined, clickable cards in a grid of two rows. With 4 columns, card i
    // = 5 goes to row 5 / 4 = 1, column 5 % 4 = 1, and uses topics[5].
    auto* shelf = new QWidget;
    auto* grid = new QGridLayout(shelf);
    grid->setContentsMargins(16, 16, 16, 16);
    grid->setSpacing(12);
    // These topic names are both the text on the chips and the keys passed to topicColor, which is
    // why they stay the same in both languages.
    const QString topics[] = {QStringLiteral("IA e aprendizado de máquina"),
                              QStringLiteral("Sensores virtuais"),
                              QStringLiteral("Manutenção preditiva"),
                              QStringLiteral("Visão computacional"),
                              QStringLiteral("Dados sintéticos"),
                              QStringLiteral("Linguagem natural")};
    for (int i = 0; i < columns * 2; ++i) {
        auto* card = new Card(CardStyle::outlined);
        card->setClickable(true);
        auto* layout = new QVBoxLayout(card);
        layout->setContentsMargins(14, 14, 14, 14);
        layout->setSpacing(6);
        // The index wraps after six topics, so only a shelf with more than three columns repeats
        // topics.
        const QString topic = topics[i % 6];
        layout->addWidget(new GalleryCover(topic), 1);
        layout->addWidget(new Label(t.resultTitle, TextStyle::titleSmall, ColorRole::ink));
        auto* chip = new TopicChip(topic);
        chip->setMinimumWidth(60);
        // A fixed vertical policy keeps the chip at its hint height, so the cover, not the chip,
        // takes up the spare card height.
        chip->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
        layout->addWidget(chip, 0, Qt::AlignLeft);
        grid->addWidget(card, i / columns, i % columns);
    }
    return shelf;
}

QList<NavigationItem> _sections(const GalleryTexts& t) {
    // Five items, one for each entry of t.sections. Only the first and last pass a second Icon;
    // the middle three pass an empty one.
    return {
        {Icon("home_outline"), Icon("home"), t.sections[0]},
        {Icon("post_add"), {}, t.sections[1]},
        {Icon("menu_book"), {}, t.sections[2]},
        {Icon("format_list_bulleted"), {}, t.sections[3]},
        {Icon("account_circle_outline"), Icon("account_circle"), t.sections[4]},
    };
}

// Lays out six captioned rows: button styles, button states, icon buttons with floating action
// buttons, chip styles, chips with dots and icons, and segmented buttons. The final stretch pushes
// all rows to the top.
void _buttons(QWidget* root, const GalleryTexts& t) {
    auto* column = _column(root);
    auto* row = _row(column, QStringLiteral("Button · filled / tonal / outlined / text"));
    row->addWidget(new Button(ButtonStyle::filled, t.importPdf));
    row->addWidget(new Button(ButtonStyle::tonal, t.loadMore));
    row->addWidget(new Button(ButtonStyle::outlined, t.searchArticles));
    row->addWidget(new Button(ButtonStyle::text, t.dismiss));
    row->addStretch(1);

    row = _row(column, QStringLiteral("Button · icon, busy, disabled, destructive"));
    auto* withIcon = new Button(ButtonStyle::filled, t.importPdf);
    withIcon->setLeadingIcon(Icon("picture_as_pdf"));
    row->addWidget(withIcon);
    // The busy and disabled variants reuse the filled style, so the only difference from the first
    // row is the state.
    auto* busy = new Button(ButtonStyle::filled, t.save);
    busy->setBusy(true);
    row->addWidget(busy);
    auto* disabled = new Button(ButtonStyle::filled, t.save);
    disabled->setEnabled(false);
    row->addWidget(disabled);
    auto* disabledOutline = new Button(ButtonStyle::outlined, t.tryAgain);
    disabledOutline->setEnabled(false);
    row->addWidget(disabledOutline);
    auto* destructive = new Button(ButtonStyle::text, t.deleteAccount);
    destructive->setDestructive(true);
    row->addWidget(destructive);
    row->addStretch(1);

    row = _row(column, QStringLiteral("IconButton · standard / filled / tonal / outlined / "
                                      "checked / disabled · FloatingActionButton"));
    row->addWidget(new IconButton(Icon("add"), t.importPdfs));
    auto* filled = new IconButton(Icon("translate"), t.readTranslated);
    filled->setStyle(IconButtonStyle::filled);
    row->addWidget(filled);
    auto* tonal = new IconButton(Icon("text_fields"), t.fontSize);
    tonal->setStyle(IconButtonStyle::tonal);
    row->addWidget(tonal);
    auto* outlined = new IconButton(Icon("more_horiz"), t.moreOptions);
    outlined->setStyle(IconButtonStyle::outlined);
    row->addWidget(outlined);
    // The checked icon button needs setSelectedGlyph, setCheckable and setChecked together so that
    // it can show the alternate glyph in its on state.
    auto* checked = new IconButton(Icon("view_sidebar_outline"), t.readTranslated);
    checked->setSelectedGlyph(Icon("view_sidebar"));
    checked->setCheckable(true);
    checked->setChecked(true);
    row->addWidget(checked);
    auto* off = new IconButton(Icon("picture_as_pdf"), t.openPdf);
    off->setEnabled(false);
    row->addWidget(off);
    row->addSpacing(12);
    row->addWidget(new FloatingActionButton(Icon("add"), t.importPdfs));
    // The second floating action button gets a text label through setLabel; the first keeps only
    // its icon.
    auto* extended = new FloatingActionButton(Icon("add"), t.importPdfs);
    extended->setLabel(t.importPdf);
    row->addWidget(extended);
    row->addStretch(1);

    row = _row(column, QStringLiteral("Chip · filter / choice / input / action / drop-down"));
    auto* filterOn = new Chip(ChipStyle::filter, t.states[2]);
    filterOn->setChecked(true);
    row->addWidget(filterOn);
    row->addWidget(new Chip(ChipStyle::filter, t.states[3]));
    auto* choice = new Chip(ChipStyle::choice, QStringLiteral("APA"));
    choice->setChecked(true);
    row->addWidget(choice);
    row->addWidget(new Chip(ChipStyle::choice, QStringLiteral("ABNT")));
    // The input chip is both removable and checked. The clearJournal string is passed along with
    // the removable flag.
    auto* input = new Chip(ChipStyle::input, QStringLiteral("IEEE Sensors Journal"));
    input->setRemovable(true, t.clearJournal);
    input->setChecked(true);
    row->addWidget(input);
    auto* dropdown = new Chip(ChipStyle::action, t.journal);
    dropdown->setDropdown(true);
    row->addWidget(dropdown);
    row->addStretch(1);

    row = _row(column, QStringLiteral("Chip · with dots and icons"));
    // This reads the palette from root while the page is being built, which relies on the theme
    // being installed on root beforehand.
    const SorvelPalette& p = SorvelPalette::of(root);
    // Dots take the state colour for the same index. The checkmark is hidden so the dot is the
    // only mark, and only index 1 is checked.
    for (int i = 0; i < 5; ++i) {
        auto* chip = new Chip(ChipStyle::filter, t.states[i]);
        chip->setLeadingDot(p.stateColor(readingStateKeys()[i]));
        chip->setShowCheckmark(false);
        chip->setChecked(i == 1);
        row->addWidget(chip);
    }
    auto* iconChip = new Chip(ChipStyle::action, QStringLiteral("incomplete data"));
    iconChip->setLeadingIcon(Icon("warning_amber"));
    row->addWidget(iconChip);
    row->addStretch(1);

    row = _row(column, QStringLiteral("SegmentedButton"));
    auto* segmented = new SegmentedButton;
    segmented->addSegment(t.light, Icon("light_mode"));
    segmented->addSegment(t.sepia);
    segmented->addSegment(t.dark, Icon("dark_mode"));
    row->addWidget(segmented);
    // The first segmented button is left at its own starting selection; the second picks index 1,
    // the "APA" segment.
    auto* segmented2 = new SegmentedButton;
    segmented2->addSegment(QStringLiteral("ABNT"));
    segmented2->addSegment(QStringLiteral("APA"));
    segmented2->addSegment(QStringLiteral("IEEE"));
    segmented2->setCurrentIndex(1);
    row->addWidget(segmented2);
    row->addStretch(1);
    column->addStretch(1);
}

// Builds a two-column grid of text fields, a grid of checkbox, radio and switch controls, a
// slider, and the progress indicators, stacked in one column.
void _inputs(QWidget* root, const GalleryTexts& t) {
    auto* column = _column(root);
    auto* grid = new QGridLayout;
    grid->setHorizontalSpacing(24);
    grid->setVerticalSpacing(8);
    column->addWidget(_caption(QStringLiteral("TextField · empty / filled / error / obscured / "
                                              "search / dense")));
    column->addLayout(grid);
    auto* empty = new TextField(t.email);
    grid->addWidget(empty, 0, 0);
    auto* filled = new TextField(t.name);
    filled->setText(QStringLiteral("Maria Silva"));
    grid->addWidget(filled, 0, 1);
    auto* error = new TextField(t.email);
    error->setText(QStringLiteral("maria@exemplo"));
    error->setError(true);
    error->setSupportingText(t.passwordError);
    grid->addWidget(error, 1, 0);
    auto* password = new TextField(t.password);
    password->setText(QStringLiteral("segredo123"));
    password->setObscured(true);
    password->setRevealButton(t.show, t.hide);
    // The error field in the same row is taller because it has supporting text. AlignTop keeps the
    // password field level with it rather than centred.
    grid->addWidget(password, 1, 1, Qt::AlignTop);
    auto* search = new TextField;
    search->setHint(t.searchHint);
    search->setLeadingIcon(Icon("search"));
    search->setClearButton(t.clearSearch);
    search->setText(QStringLiteral("virtual sensors"));
    grid->addWidget(search, 2, 0);
    auto* dense = new TextField;
    dense->setDense(true);
    dense->setHint(t.searchHint);
    dense->setLeadingIcon(Icon("search"));
    grid->addWidget(dense, 2, 1);

    column->addSpacing(8);
    auto* controls = new QGridLayout;
    controls->setHorizontalSpacing(24);
    column->addWidget(_caption(QStringLiteral("Checkbox · RadioButton · Switch")));
    column->addLayout(controls);
    auto* check = new Checkbox(t.acceptTerms);
    check->setChecked(true);
    controls->addWidget(check, 0, 0);
    controls->addWidget(new Checkbox(t.readTranslated), 1, 0);
    auto* radioGroup = new QWidget;
    auto* radios = new QVBoxLayout(radioGroup);
    radios->setContentsMargins(0, 0, 0, 0);
    radios->setSpacing(0);
    auto* r1 = new RadioButton(t.portuguese);
    r1->setChecked(true);
    radios->addWidget(r1);
    radios->addWidget(new RadioButton(t.english));
    // The radio group spans grid rows 0 and 1 of column 1, so both radios line up beside the two
    // checkboxes.
    controls->addWidget(radioGroup, 0, 1, 2, 1);
    auto* on = new Switch(t.readTranslated);
    on->setChecked(true);
    controls->addWidget(on, 0, 2);
    auto* offSwitch = new Switch(t.readTranslated);
    controls->addWidget(offSwitch, 1, 2);
    // This switch has no label, and it is disabled while checked, which shows the disabled "on"
    // look in row 2.
    auto* disabledSwitch = new Switch;
    disabledSwitch->setEnabled(false);
    disabledSwitch->setChecked(true);
    controls->addWidget(disabledSwitch, 2, 2);
    auto* disabledCheck = new Checkbox(t.acceptTerms);
    disabledCheck->setEnabled(false);
    controls->addWidget(disabledCheck, 2, 0);

    column->addSpacing(8);
    column->addWidget(_caption(QStringLiteral("Slider with value label")));
    auto* slider = new Slider;
    // With a range of 14 to 28 and steps of 2, the slider has 8 positions (14, 16, …, 28). The
    // formatter turns the value 18 into the label "18 px".
    slider->setRange(14, 28);
    slider->setSingleStep(2);
    slider->setPageStep(2);
    slider->setValue(18);
    slider->setTicksVisible(true);
    slider->setValueLabelVisible(true);
    slider->setValueFormatter([](int v) { return QStringLiteral("%1 px").arg(v); });
    column->addWidget(slider);

    column->addWidget(_caption(QStringLiteral("LinearProgress · CircularProgress")));
    auto* linear = new LinearProgress;
    // The value is a fraction, so 0.62 fills 62% of the track. The second bar is given no value at
    // all.
    linear->setValue(0.62);
    column->addWidget(linear);
    auto* indeterminate = new LinearProgress;
    column->addWidget(indeterminate);
    auto* row = new QHBoxLayout;
    auto* spinner = new CircularProgress;
    row->addWidget(spinner);
    auto* determinate = new CircularProgress;
    determinate->setValue(0.7);
    row->addWidget(determinate);
    auto* small = new CircularProgress;
    // This makes a 16 px spinner with a 2 px stroke, coloured from root's palette at build time.
    small->setDiameter(16);
    small->setStrokeWidth(2);
    small->setColor(SorvelPalette::of(root).inkMuted);
    row->addWidget(small);
    row->addStretch(1);
    column->addLayout(row);
    column->addStretch(1);
}

// Splits the page into a stretching left column of surfaces and a fixed 280 px column of palette
// swatches on the right, with a vertical divider between them.
void _surfaces(QWidget* root, const GalleryTexts& t) {
    auto* outer = new QHBoxLayout(root);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    auto* left = new QWidget;
    auto* column = _column(left, 24, 10);
    outer->addWidget(left, 1);

    auto* bar = new AppBar;
    auto* profile = new IconButton(Icon("account_circle"), t.profile);
    bar->setLeading(profile, 64);
    bar->setTitleWidget(new BrandTitle(22));
    bar->setCenterTitle(true);
    bar->addAction(new IconButton(Icon("grid_view"), t.moreOptions));
    bar->addAction(new IconButton(Icon("add"), t.importPdfs));
    // The progress line is turned on so the app bar shows its loading edge in the picture.
    bar->setProgressVisible(true);
    column->addWidget(_caption(QStringLiteral("AppBar with BrandTitle and progress line")));
    column->addWidget(bar);

    column->addWidget(_caption(QStringLiteral("BrandTitle 48 / 34")));
    auto* brands = new QHBoxLayout;
    // Bottom alignment lines up the two title sizes along their bottom edges instead of centring
    // them.
    brands->addWidget(new BrandTitle(48), 0, Qt::AlignBottom);
    brands->addSpacing(24);
    brands->addWidget(new BrandTitle(34), 0, Qt::AlignBottom);
    brands->addStretch(1);
    column->addLayout(brands);

    column->addWidget(_caption(QStringLiteral("Card · outlined / filled")));
    auto* cards = new QHBoxLayout;
    cards->setSpacing(12);
    auto* card = new Card(CardStyle::outlined);
    auto* cardLayout = new QVBoxLayout(card);
    cardLayout->setContentsMargins(14, 14, 14, 14);
    cardLayout->setSpacing(4);
    cardLayout->addWidget(new Label(t.resultTitle, TextStyle::titleMedium, ColorRole::ink));
    cardLayout->addWidget(new Label(t.resultByline, TextStyle::bodySmall, ColorRole::inkMuted));
    auto* tags = new QHBoxLayout;
    auto* pdf = new Chip(ChipStyle::action, t.openPdf);
    tags->addWidget(pdf);
    tags->addStretch(1);
    tags->addWidget(new Button(ButtonStyle::filled, t.importPdf));
    cardLayout->addSpacing(6);
    cardLayout->addLayout(tags);
    // Stretch factors of 3 and 2 give the outlined card three fifths of the row width.
    cards->addWidget(card, 3);
    auto* muted = new Card(CardStyle::filled);
    auto* mutedLayout = new QVBoxLayout(muted);
    mutedLayout->setContentsMargins(14, 14, 14, 14);
    mutedLayout->addWidget(new Label(t.offline, TextStyle::titleSmall, ColorRole::ink));
    mutedLayout->addWidget(new Label(t.offlineBody, TextStyle::bodySmall, ColorRole::inkMuted));
    cards->addWidget(muted, 2);
    column->addLayout(cards);

    column->addWidget(_caption(QStringLiteral("ListTile · Divider")));
    auto* list = new Card(CardStyle::outlined);
    auto* listLayout = new QVBoxLayout(list);
    listLayout->setContentsMargins(0, 4, 0, 4);
    listLayout->setSpacing(0);
    auto* upload = new ListTile(QStringLiteral("sensores-virtuais.pdf"), t.waitingUpload,
                                Icon("cloud_upload"));
    listLayout->addWidget(upload);
    listLayout->addWidget(new Divider);
    // This tile shows trailing text and a chevron. The next one carries a Switch as its trailing
    // widget, and the last is marked destructive.
    auto* language = new ListTile(t.appLanguage);
    language->setTrailingText(t.portuguese);
    language->setChevron(true);
    listLayout->addWidget(language);
    listLayout->addWidget(new Divider);
    auto* translated = new ListTile(t.readTranslated);
    auto* toggle = new Switch;
    toggle->setChecked(true);
    translated->setTrailingWidget(toggle);
    listLayout->addWidget(translated);
    listLayout->addWidget(new Divider);
    auto* danger = new ListTile(t.deleteAccount);
    danger->setDestructive(true);
    listLayout->addWidget(danger);
    column->addWidget(list);
    column->addStretch(1);

    // The palette's meaningful colours, each with its onColorFor text.
    auto* swatches = new QWidget;
    swatches->setFixedWidth(280);
    auto* swatchLayout = _column(swatches, 16, 6);
    const SorvelPalette& p = SorvelPalette::of(root);
    swatchLayout->addWidget(_caption(QStringLiteral("stateColor · onStateColor")));
    // These are plain QLabels with an auto-filled background. The Window and WindowText colours
    // come straight from the state and on-state colours, so each label shows a real colour pair.
    for (int i = 0; i < 5; ++i) {
        auto* chip = new QLabel(t.states[i]);
        chip->setFont(sorvelFont(TextStyle::labelMedium));
        const QString key = readingStateKeys()[i];
        chip->setAutoFillBackground(true);
        QPalette pal = chip->palette();
        pal.setColor(QPalette::Window, p.stateColor(key));
        pal.setColor(QPalette::WindowText, p.onStateColor(key));
        chip->setPalette(pal);
        chip->setContentsMargins(8, 4, 8, 4);
        swatchLayout->addWidget(chip);
    }
    swatchLayout->addWidget(_caption(QStringLiteral("collectionColor")));
    auto* dots = new QHBoxLayout;
    // Collection chips are grouped two per row. Once a row holds two chips it is added to the
    // column and a fresh row is started.
    for (const QString& key : collectionColorKeys()) {
        auto* chip = new Chip(ChipStyle::action, QString());
        chip->setLeadingDot(p.collectionColor(key));
        chip->setText(key);
        dots->addWidget(chip);
        if (dots->count() == 2) {
            swatchLayout->addLayout(dots);
            dots = new QHBoxLayout;
        }
    }
    swatchLayout->addWidget(_caption(QStringLiteral("topicColor")));
    // Makes one chip for each entry in the palette's topic table, followed by one more chip for a
    // fixed name.
    for (const auto& entry : p.topicColors)
        swatchLayout->addWidget(new TopicChip(entry.first));
    swatchLayout->addWidget(new TopicChip(QStringLiteral("Robótica")));
    swatchLayout->addStretch(1);
    outer->addWidget(new Divider(Qt::Vertical));
    outer->addWidget(swatches);
}

// Builds the phone-width screen: an app bar, a two-column shelf, a floating navigation bar and a
// snack bar. The dialog, sheet and filter-sheet pages also use it as their backdrop.
void _narrow(QWidget* root, const GalleryTexts& t) {
    auto* column = new QVBoxLayout(root);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* bar = new AppBar;
    bar->setLeading(new IconButton(Icon("account_circle"), t.profile), 64);
    bar->setTitleWidget(new BrandTitle(22));
    bar->setCenterTitle(true);
    bar->addAction(new IconButton(Icon("add"), t.importPdfs));
    column->addWidget(bar);
    column->addWidget(_shelf(t, 2), 1);
    // The bar is parented to root but never added to the layout, so it floats over the shelf
    // instead of taking a row.
    auto* nav = new FloatingNavigationBar(root);
    nav->setItems(_sections(t));
    nav->setCurrentIndex(2);
    // The inset is set to the navigation bar's occupied height before the message is shown.
    SnackBar::setBottomInset(root, nav->occupiedHeight());
    // The undo action does nothing when clicked; only how the snack bar looks matters here.
    SnackBar::showMessage(root, t.articleDeleted, t.undo, [] {});
}

// Builds the desktop layout: a navigation rail, a divider, and a body with an app bar over a
// four-column shelf, plus an open popup menu and a tooltip.
void _wide(QWidget* root, const GalleryTexts& t) {
    auto* row = new QHBoxLayout(root);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    auto* rail = new NavigationRail;
    rail->setItems(_sections(t));
    rail->setCurrentIndex(0);
    row->addWidget(rail);
    row->addWidget(new Divider(Qt::Vertical));
    auto* body = new QWidget;
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* bar = new AppBar;
    auto* profile = new IconButton(Icon("account_circle"), t.profile);
    bar->setLeading(profile, 64);
    bar->setTitleWidget(new BrandTitle(22));
    bar->setCenterTitle(true);
    auto* more = new IconButton(Icon("more_horiz"), t.moreOptions);
    bar->addAction(more);
    column->addWidget(bar);
    column->addWidget(_shelf(t, 4), 1);
    row->addWidget(body, 1);
    const SorvelPalette& p = SorvelPalette::of(root);
    QList<SheetOption> items;
    for (int i = 0; i < 5; ++i) {
        // Builds one option per reading state, using the state colour for its index. Only index 2
        // passes true as the last field.
        items.append({t.states[i], i, {}, p.stateColor(readingStateKeys()[i]), i == 2});
    }
    // Laid out before the menu anchors to the button.
    root->show();
    root->layout()->activate();
    // The app bar is sized explicitly to root width minus the rail's hint width minus 1. For
    // example, a 1200 px root with an 80 px rail hint gives 1119.
    bar->resize(root->width() - rail->sizeHint().width() - 1, bar->height());
    auto* menu = new PopupMenu(more, items);
    menu->setAlignEnd(true);
    // The anchor is the button's rectangle expressed in root coordinates: its top-left corner
    // mapped into root, together with its own size.
    menu->setAnchorRect(QRect(more->mapTo(root, QPoint(0, 0)), more->size()));
    menu->open();
    Tooltip::showFor(profile, t.profile);
}

// The null check allows for SnackBar::current returning nothing. Hiding the snack bar leaves the
// dialog as the only overlay on the narrow backdrop.
void _dialog(QWidget* root, const GalleryTexts& t) {
    _narrow(root, t);
    if (SnackBar* bar = SnackBar::current(root))
        bar->hide();
    auto* dialog = new Dialog(root);
    dialog->setTitle(t.deleteTitle);
    dialog->setMessage(t.deleteMessage);
    dialog->addAction(ButtonStyle::text, t.cancel, false);
    dialog->addAction(ButtonStyle::filled, t.deleteText, true);
    // A 400 px panel limit on a 420 px page leaves a narrow margin on each side.
    dialog->setMaximumPanelWidth(400);
    dialog->open();
}

void _sheet(QWidget* root, const GalleryTexts& t) {
    _narrow(root, t);
    if (SnackBar* bar = SnackBar::current(root))
        bar->hide();
    const SorvelPalette& p = SorvelPalette::of(root);
    // The sheet lists all five states in their state colours, with index 1 passing true as the
    // last field.
    auto* sheet = new BottomSheet(root);
    sheet->setTitle(t.changeStatus);
    for (int i = 0; i < 5; ++i)
        sheet->addOption({t.states[i], i, {}, p.stateColor(readingStateKeys()[i]), i == 1});
    sheet->open();
}

// Stretches above and below centre the login block vertically. Both fields show an error state,
// and a separate error label carries the message.
void _form(QWidget* root, const GalleryTexts& t) {
    auto* column = _column(root, 32, 14);
    column->addStretch(1);
    auto* brand = new BrandTitle(34);
    column->addWidget(brand, 0, Qt::AlignHCenter);
    column->addSpacing(12);
    auto* email = new TextField(t.email);
    email->setBorderVisible(false);
    email->setText(QStringLiteral("maria@exemplo.com"));
    column->addWidget(email);
    auto* password = new TextField(t.password);
    password->setBorderVisible(false);
    password->setObscured(true);
    password->setRevealButton(t.show, t.hide);
    password->setText(QStringLiteral("segredo"));
    password->setError(true);
    email->setError(true);
    column->addWidget(password);
    column->addWidget(new Label(t.passwordError, TextStyle::bodySmall, ColorRole::error));
    auto* primary = new Button(ButtonStyle::filled, t.save);
    primary->setFixedHeight(46);
    // Both buttons are fixed at 46 px high, so the busy primary button and the outlined one are
    // the same height.
    primary->setBusy(true);
    column->addWidget(primary);
    auto* secondary = new Button(ButtonStyle::outlined, t.cancel);
    secondary->setFixedHeight(46);
    column->addWidget(secondary);
    column->addStretch(1);
}

// Places an empty state on the left and tags, avatars, a text area and a scrolling list on the
// right, as two equal-width halves.
void _content(QWidget* root, const GalleryTexts& t) {
    auto* outer = new QHBoxLayout(root);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    auto* empty = new EmptyState(Icon("menu_book"), t.emptyTitle, t.emptyBody);
    empty->addAction(new Button(ButtonStyle::filled, t.importPdf));
    empty->addAction(new Button(ButtonStyle::outlined, t.searchArticles));
    outer->addWidget(empty, 1);
    outer->addWidget(new Divider(Qt::Vertical));

    auto* right = new QWidget;
    auto* column = _column(right, 24, 10);
    outer->addWidget(right, 1);
    column->addWidget(_caption(QStringLiteral("Tag")));
    auto* tags = new QHBoxLayout;
    tags->setSpacing(6);
    tags->addWidget(new Tag(QStringLiteral("IEEE Sensors Journal"), ColorRole::surfaceMuted,
                            ColorRole::inkMuted));
    tags->addWidget(new Tag(t.openPdf, ColorRole::successSoft, ColorRole::successInk));
    tags->addWidget(new Tag(t.abstractOnly, ColorRole::surfaceMuted, ColorRole::inkMuted));
    tags->addStretch(1);
    column->addLayout(tags);
    auto* states = new QHBoxLayout;
    states->setSpacing(6);
    const SorvelPalette& p = SorvelPalette::of(root);
    for (int i = 0; i < 5; ++i) {
        auto* tag = new Tag(t.states[i], ColorRole::surface, ColorRole::ink);
        const QString key = readingStateKeys()[i];
        // setColors replaces the surface and ink roles given to the constructor with the state's
        // colour pair.
        tag->setColors(p.stateColor(key), p.onStateColor(key));
        tag->setRadius(6);
        tag->setPadding(7, 3);
        tag->setTextFont(interFont(11, QFont::Bold));
        states->addWidget(tag);
    }
    states->addStretch(1);
    column->addLayout(states);
    auto* badge = new Tag(t.developmentOnly, ColorRole::warningSoft, ColorRole::warningInk);
    badge->setPadding(10, 4);
    column->addWidget(badge, 0, Qt::AlignLeft);

    column->addWidget(_caption(QStringLiteral("Avatar · placeholder / picture / loading")));
    auto* avatars = new QHBoxLayout;
    avatars->addWidget(new Avatar(52));
    auto* picture = new Avatar(52);
    // Draws a synthetic 120×160 portrait: a diagonal gradient between two collection colours,
    // overlaid with two translucent white ellipses. The lower ellipse reaches y = 150 + 40 = 190,
    // past the 160 px bottom, so only its upper part appears.
    QImage portrait(120, 160, QImage::Format_ARGB32_Premultiplied);
    {
        QPainter painter(&portrait);
        QLinearGradient gradient(0, 0, 120, 160);
        gradient.setColorAt(0, p.collectionColor(QStringLiteral("teal")));
        gradient.setColorAt(1, p.collectionColor(QStringLiteral("purple")));
        painter.fillRect(portrait.rect(), gradient);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setBrush(QColor(255, 255, 255, 200));
        painter.setPen(Qt::NoPen);
        painter.drawEllipse(QPointF(60, 62), 26, 26);
        painter.drawEllipse(QPointF(60, 150), 52, 40);
    }
    picture->setImage(portrait);
    avatars->addWidget(picture);
    auto* loading = new Avatar(52);
    loading->setBusy(true);
    avatars->addWidget(loading);
    avatars->addStretch(1);
    column->addLayout(avatars);

    column->addWidget(_caption(QStringLiteral("TextArea")));
    auto* authors = new TextArea(t.authors);
    authors->setLines(2, 6);
    authors->setText(QStringLiteral("Silva, Maria\nOliveira, Rafael\nSouza, Ana"));
    authors->setSupportingText(t.authorsHelp);
    column->addWidget(authors);

    column->addWidget(_caption(QStringLiteral("ListTile dense · scroll bar")));
    auto* scroll = new QScrollArea;
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    // The area keeps a fixed 170 px height regardless of its content, so tiles beyond that height
    // are reached by scrolling.
    scroll->setFixedHeight(170);
    auto* list = new QWidget;
    auto* listLayout = new QVBoxLayout(list);
    listLayout->setContentsMargins(0, 0, 0, 0);
    listLayout->setSpacing(0);
    for (int i = 0; i < 8; ++i) {
        auto* tile =
            new ListTile(i == 7 ? t.noJournal : QStringLiteral("Journal of Sensors %1").arg(i + 1));
        tile->setDense(true);
        tile->setTrailingText(QString::number(12 - i));
        listLayout->addWidget(tile);
    }
    scroll->setWidget(list);
    // Auto-fill is turned off on both the list and the viewport, so the themed background behind
    // the scroll area shows through.
    list->setAutoFillBackground(false);
    scroll->viewport()->setAutoFillBackground(false);
    column->addWidget(scroll);
    column->addStretch(1);
}

// Opens a bottom sheet with a header for publishers and one for journals. addOption returns the
// ListTile it creates, which is then made dense and given a count.
void _filterSheet(QWidget* root, const GalleryTexts& t) {
    _narrow(root, t);
    if (SnackBar* bar = SnackBar::current(root))
        bar->hide();
    auto* sheet = new BottomSheet(root);
    sheet->addHeader(t.publisher);
    for (const char* name : {"Elsevier", "IEEE", "Springer"}) {
        ListTile* tile = sheet->addOption({QString::fromLatin1(name), QString::fromLatin1(name)});
        tile->setDense(true);
        tile->setTrailingText(QStringLiteral("4"));
    }
    sheet->addHeader(t.journal);
    for (const char* name : {"IEEE Sensors Journal", "Mechanical Systems and Signal Processing"}) {
        ListTile* tile = sheet->addOption({QString::fromLatin1(name), QString::fromLatin1(name)});
        tile->setDense(true);
        tile->setTrailingText(QStringLiteral("2"));
    }
    // The no-journal option passes an empty second field, unlike the others, which repeat their
    // name.
    ListTile* none = sheet->addOption({t.noJournal, QString()});
    none->setDense(true);
    none->setTrailingText(QStringLiteral("1"));
    sheet->open();
}

} // namespace

// The list order is the order in which images are written, and each name becomes the file prefix.
// Sizes are in logical pixels, and the grab uses the screen scale factor, so at --scale 2 a
// 420×760 page is saved as 840×1520. The overlay pages share the narrow page's size because they
// are built on it.
QList<GalleryPage> galleryPages() {
    return {
        {QStringLiteral("buttons"), QSize(980, 560), &_buttons},
        {QStringLiteral("inputs"), QSize(760, 720), &_inputs},
        {QStringLiteral("surfaces"), QSize(980, 780), &_surfaces},
        {QStringLiteral("narrow"), QSize(420, 760), &_narrow},
        {QStringLiteral("wide"), QSize(1200, 720), &_wide},
        {QStringLiteral("dialog"), QSize(420, 760), &_dialog},
        {QStringLiteral("sheet"), QSize(420, 760), &_sheet},
        {QStringLiteral("form"), QSize(420, 560), &_form},
        {QStringLiteral("content"), QSize(980, 700), &_content},
        {QStringLiteral("filter-sheet"), QSize(420, 760), &_filterSheet},
    };
}
