/*
 * Builds the reader settings panel (a segmented row of font families, a size slider between two
 * letters, and a segmented row of themes) and shows it in a bottom sheet. The controls and
 * AppSettings are bound both ways. Each change the user makes is written to the settings at once,
 * and every settings change reads all three values back into the controls. Their signals are
 * blocked during that read-back, so nothing is written back.
 */
#include "reader/reader_settings_sheet.h"

#include "l10n/app_localizations.h"
#include "l10n/reader_texts.h"
#include "reader/reader_metrics.h"
#include "state/settings.h"
#include "theme/theme.h"
#include "widgets/chip.h"
#include "widgets/dialog.h"
#include "widgets/label.h"
#include "widgets/slider.h"

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QVBoxLayout>

namespace rm = reader_metrics;

namespace {

// The order here is the segment order: a segment's index is an index into this list.
const QStringList readerFamilies = {QStringLiteral("Literata"), QStringLiteral("Inter")};
// Must stay in the order the three theme segments are added below (light, sepia, dark), since
// segment indices index this list.
const QList<ReaderTheme> readerThemes = {ReaderTheme::light, ReaderTheme::sepia, ReaderTheme::dark};

} // namespace

QWidget* ReaderSettingsSheet::content(AppSettings* settings, const AppLocalizations* l10n) {
    auto* root = new QWidget;
    root->setObjectName(QStringLiteral("readerSettings"));
    auto* column = new QVBoxLayout(root);
    column->setContentsMargins(rm::sheetPadding, rm::sheetPadding, rm::sheetPadding,
                               rm::sheetPadding);
    column->setSpacing(rm::sheetGap);

    auto* families = new SegmentedButton(root);
    families->setObjectName(QStringLiteral("readerFamilies"));
    for (const QString& family : readerFamilies) {
        const int index = families->addSegment(family);
        // Each family's name is written in its own face.
        families->setSegmentFont(index, readerFont(family, rm::familyLabelSize));
    }
    column->addWidget(families);

    auto* sizeRow = new QHBoxLayout;
    // The letters at the two ends of the slider: 14 and 26 pixels.
    auto* small = new Label(QStringLiteral("A"), TextStyle::bodyMedium, ColorRole::ink, root);
    auto* large = new Label(QStringLiteral("A"), TextStyle::bodyExtraLarge, ColorRole::ink, root);
    auto* slider = new Slider(root);
    slider->setObjectName(QStringLiteral("readerFontSize"));
    // The slider value is written to setFontSize as an integer, and a stored fractional size is
    // shown rounded by qRound in refresh, e.g. 17.5 shows as 18.
    slider->setRange(14, 28);
    slider->setSingleStep(1);
    slider->setPageStep(1);
    slider->setTicksVisible(true);
    slider->setValueLabelVisible(true);
    slider->setValueFormatter([](int value) { return QString::number(value); });
    sizeRow->addWidget(small, 0, Qt::AlignVCenter);
    sizeRow->addWidget(slider, 1);
    sizeRow->addWidget(large, 0, Qt::AlignVCenter);
    column->addLayout(sizeRow);

    auto* themes = new SegmentedButton(root);
    themes->setObjectName(QStringLiteral("readerThemes"));
    themes->addSegment(l10n->themeLight());
    themes->addSegment(l10n->readerTexts().themeSepia());
    themes->addSegment(l10n->themeDark());
    column->addWidget(themes);

    // Shown from the settings, and rebuilt from them whenever they change.
    QPointer<AppSettings> guard(settings);
    // Without the blockers, setting the controls would emit currentIndexChanged or valueChanged
    // and rewrite the settings. A family not in the list, for instance, would be replaced by
    // Literata.
    auto refresh = [guard, families, slider, themes] {
        if (!guard)
            return;
        const QSignalBlocker a(families), b(slider), c(themes);
        // indexOf gives -1 for a family not in the list, and max turns that into segment 0 for
        // display only.
        families->setCurrentIndex(
            std::max<qsizetype>(0, readerFamilies.indexOf(guard->fontFamily())));
        slider->setValue(qRound(guard->fontSize()));
        themes->setCurrentIndex(int(std::max<qsizetype>(0, readerThemes.indexOf(guard->theme()))));
    };
    // Fills the controls before the write handlers are connected.
    refresh();
    // With root as the context object, the connection ends when the sheet content is destroyed.
    QObject::connect(settings, &AppSettings::changed, root, refresh);
    // The range check ignores -1 or any index outside the list, so no setting is written for it.
    QObject::connect(families, &SegmentedButton::currentIndexChanged, root, [guard](int index) {
        if (guard && index >= 0 && index < readerFamilies.size())
            guard->setFontFamily(readerFamilies[index]);
    });
    QObject::connect(slider, &QAbstractSlider::valueChanged, root, [guard](int value) {
        if (guard)
            guard->setFontSize(value);
    });
    QObject::connect(themes, &SegmentedButton::currentIndexChanged, root, [guard](int index) {
        if (guard && index >= 0 && index < readerThemes.size())
            guard->setTheme(readerThemes[index]);
    });
    return root;
}

QCoro::Task<> ReaderSettingsSheet::show(QWidget* context, AppSettings* settings,
                                        const AppLocalizations* l10n) {
    auto* sheet = new BottomSheet(context);
    sheet->setObjectName(QStringLiteral("readerSettingsSheet"));
    sheet->setContent(content(settings, l10n));
    sheet->open();
    // The answer is discarded because every change was already written while the sheet was open.
    const std::optional<QVariant> answer = co_await sheet->result();
    Q_UNUSED(answer);
}
