// What the look costs per frame: a full repaint of a window of components (the baseline), one
// step of the theme's cross-fade (a new palette for the whole window, then the repaint), and the
// floating navigation bar's glass (blurring what lies behind it) against the same bar without
// blur. Offscreen, at the pixel ratio given by QT_SCALE_FACTOR (1 unless set).

#include "theme/motion.h"
#include "theme/palette.h"
#include "theme/sorvel_style.h"
#include "theme/theme_scope.h"
#include "widgets/app_bar.h"
#include "widgets/button.h"
#include "widgets/chip.h"
#include "widgets/list_tile.h"
#include "widgets/navigation.h"
#include "widgets/surfaces.h"
#include "widgets/text_field.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QGridLayout>
#include <QPixmap>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

namespace {

// The median time of `runs` calls, in milliseconds.
double _median(int runs, const std::function<void()>& step) {
    // Each run's wall time is kept in milliseconds so the times can be sorted afterwards; the
    // vector holds exactly `runs` entries.
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer timer;
        timer.start();
        step();
        // nsecsElapsed keeps the fraction below a millisecond, so 2,500,000 ns becomes 2.5 ms
        // instead of a rounded 2.
        times.push_back(timer.nsecsElapsed() / 1e6);
    }
    std::sort(times.begin(), times.end());
    // The middle of the sorted times: with 40 runs this is element 20, the upper of the two middle
    // values, with no averaging. A few slow outliers therefore do not move the result.
    return times[times.size() / 2];
}

// A screenful of cards, each with a title, a chip, a list row and a button.
void _fill(QWidget* root, int columns) {
    // The column layout owns the root's area. Zero margins let the app bar reach the window's
    // edges, as it would in the app.
    auto* column = new QVBoxLayout(root);
    column->setContentsMargins(0, 0, 0, 0);
    auto* bar = new AppBar;
    bar->setTitle(QStringLiteral("Library"));
    bar->addAction(new IconButton(Icon("add"), QStringLiteral("Import PDFs")));
    column->addWidget(bar);
    auto* grid = new QGridLayout;
    grid->setContentsMargins(16, 16, 16, 16);
    grid->setSpacing(12);
    // Three rows of cards for any column count, placed row by row. With 4 columns there are 12
    // cards, and card 5 goes to row 5/4 = 1, column 5%4 = 1.
    for (int i = 0; i < columns * 3; ++i) {
        auto* card = new Card;
        auto* layout = new QVBoxLayout(card);
        layout->addWidget(new ListTile(QStringLiteral("Virtual sensors for maintenance"),
                                       QStringLiteral("Silva, M. · 2023"), Icon("article")));
        auto* chip = new Chip(ChipStyle::filter, QStringLiteral("Reading"));
        // Every other chip is checked, so both chip states are part of each painted frame.
        chip->setChecked(i % 2 == 0);
        layout->addWidget(chip);
        layout->addWidget(new Button(ButtonStyle::filled, QStringLiteral("Open")));
        grid->addWidget(card, i / columns, i % columns);
    }
    // The stretch factor of 1 gives the grid all spare height, so the bar and the search field
    // keep their natural size.
    column->addLayout(grid, 1);
    auto* field = new TextField(QStringLiteral("Search by title"));
    column->addWidget(field);
}

} // namespace

int main(int argc, char** argv) {
    // Offscreen is only the default; a platform already named in the environment is left as it is.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    installSorvelStyle();
    setMotionEnabled(false);
    constexpr int runs = 40;

    QWidget wide;
    ThemeScope* scope = ThemeScope::install(&wide, SorvelPalette::light());
    wide.resize(1200, 800);
    _fill(&wide, 4);
    wide.show();
    // Lets the show, layout and first paint events run before anything is timed.
    QApplication::processEvents();
    // The pixmap is sized in device pixels: at ratio 2 a 1200x800 window needs 2400x1600. The
    // ratio set on the pixmap makes render draw in logical coordinates.
    QPixmap frame(wide.size() * wide.devicePixelRatioF());
    frame.setDevicePixelRatio(wide.devicePixelRatioF());
    const auto repaint = [&] { wide.render(&frame); };
    // One untimed render first, so work done only on the first paint stays out of the median.
    repaint();
    const double baseline = _median(runs, repaint);
    int step = 0;
    const double fade = _median(runs, [&] {
        // t cycles through 1/12 … 11/12 and then 0 when step reaches 12. Over 40 runs each value
        // comes up about three times.
        const double t = (++step % 12) / 12.0;
        scope->setPalette(SorvelPalette::light().lerp(&SorvelPalette::dark(), t));
        // Delivers whatever the palette change posted, so handling it counts in this step rather
        // than spilling into the next one.
        QApplication::sendPostedEvents();
        repaint();
    });

    // Each measurement restarts the step counter, so it walks the same sequence of t values as the
    // fade run.
    step = 0;
    // The palette change without the repaint. The fade time minus this time is roughly the repaint
    // under a changing palette.
    const double paletteOnly = _median(runs, [&] {
        const double t = (++step % 12) / 12.0;
        scope->setPalette(SorvelPalette::light().lerp(&SorvelPalette::dark(), t));
        QApplication::sendPostedEvents();
    });
    step = 0;
    const double lerpOnly = _median(runs, [&] {
        const double t = (++step % 12) / 12.0;
        // Only the interpolation between the two palettes; Q_UNUSED keeps the unused result from
        // raising a warning.
        const SorvelPalette p = SorvelPalette::light().lerp(&SorvelPalette::dark(), t);
        Q_UNUSED(p);
    });

    QWidget narrow;
    ThemeScope::install(&narrow, SorvelPalette::light());
    narrow.resize(420, 800);
    // The cards live in a child that fills the window, and the bar is a sibling placed over it, so
    // the bar has painted content behind it. The geometry is set once, because the window has no
    // layout.
    auto* content = new QWidget(&narrow);
    content->setGeometry(narrow.rect());
    _fill(content, 2);
    auto* nav = new FloatingNavigationBar(&narrow);
    nav->setItems(
        {{Icon("home_outline"), Icon("home"), QStringLiteral("Home")},
         {Icon("post_add"), {}, QStringLiteral("Search")},
         {Icon("menu_book"), {}, QStringLiteral("Library")},
         {Icon("format_list_bulleted"), {}, QStringLiteral("References")},
         {Icon("account_circle_outline"), Icon("account_circle"), QStringLiteral("Profile")}});
    narrow.show();
    QApplication::processEvents();
    // This pixmap covers only the bar, so its times measure just the bar's own paint.
    QPixmap barFrame(nav->size() * nav->devicePixelRatioF());
    barFrame.setDevicePixelRatio(nav->devicePixelRatioF());
    const auto paintBar = [&] { nav->render(&barFrame); };
    // Each blur setting gets one untimed paint before its median, as the baseline did.
    nav->setBlurBehind(false);
    paintBar();
    const double plainBar = _median(runs, paintBar);
    nav->setBlurBehind(true);
    paintBar();
    const double glassBar = _median(runs, paintBar);

    std::printf("window 1200x800 at ratio %.2f, medians of %d runs\n", wide.devicePixelRatioF(),
                runs);
    std::printf("  full repaint (baseline)        %7.2f ms  1.00x\n", baseline);
    std::printf("  cross-fade step + repaint      %7.2f ms  %.2fx\n", fade, fade / baseline);
    std::printf("    of which the new palette     %7.2f ms  %.2fx (lerp alone %.3f ms)\n",
                paletteOnly, paletteOnly / baseline, lerpOnly);
    std::printf("  floating bar, no blur          %7.2f ms  %.2fx\n", plainBar,
                plainBar / baseline);
    // The last ratio divides by the unblurred bar, which isolates the cost of the blur itself.
    std::printf("  floating bar, glass (blur)     %7.2f ms  %.2fx of baseline, %.2fx of no blur\n",
                glassBar, glassBar / baseline, glassBar / plainBar);
    return 0;
}
