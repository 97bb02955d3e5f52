/*
 * Checks the light and dark SorvelPalette against fixed ARGB values through Qt's data-driven
 * tests, where each _data slot adds named rows and its partner slot fetches and compares them.
 * Beyond fixed values it covers fallbacks for unknown states, collections and topics, and the
 * contrast-ratio and on-colour helpers. It also covers lerp between palettes, theme lookup through
 * ThemeScope along the widget tree, the theme's role mapping, embedded fonts and icon glyphs.
 * Colours are compared through rgba(), so a difference in alpha alone fails a check.
 */
#include "theme/palette.h"
#include "theme/theme.h"
#include "theme/theme_scope.h"
#include "widgets/icon.h"

#include <QFontDatabase>
#include <QTest>
#include <QWidget>

namespace {

// Reads value as 0xAARRGGBB, the layout QColor::fromRgba expects, so the alpha byte comes first in
// every literal below.
QColor argb(quint32 value) {
    return QColor::fromRgba(value);
}

} // namespace

class TestPalette : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Each row pairs a value read from the light palette and one from the dark palette with the
    // expected ARGB literals. The last rows check that error() returns the abandoned colour, an
    // unknown collection colour falls back to teal, and an unknown state falls back to not
    // started.
    void roleValues_data() {
        QTest::addColumn<QColor>("light");
        QTest::addColumn<QColor>("dark");
        QTest::addColumn<QColor>("expectedLight");
        QTest::addColumn<QColor>("expectedDark");
        const SorvelPalette& l = SorvelPalette::light();
        const SorvelPalette& d = SorvelPalette::dark();
        const auto row = [](const char* name, QColor a, QColor b, quint32 ea, quint32 eb) {
            QTest::newRow(name) << a << b << argb(ea) << argb(eb);
        };
        row("background", l.background, d.background, 0xFFF8F9FA, 0xFF121212);
        row("surface", l.surface, d.surface, 0xFFFFFFFF, 0xFF1E1E1E);
        // surfaceGlass keeps the surface RGB in both modes with alpha B8; with successSoft and
        // warningSoft it is one of three translucent rows here.
        row("surfaceGlass", l.surfaceGlass, d.surfaceGlass, 0xB8FFFFFF, 0xB81E1E1E);
        row("surfaceMuted", l.surfaceMuted, d.surfaceMuted, 0xFFEEF1F6, 0xFF262626);
        row("outline", l.outline, d.outline, 0xFFDDE2EA, 0xFF333333);
        row("ink", l.ink, d.ink, 0xFF0B132B, 0xFFE0E1DD);
        row("inkMuted", l.inkMuted, d.inkMuted, 0xFF5D6880, 0xFF9A9A9A);
        row("accent", l.accent, d.accent, 0xFF0F6E78, 0xFF0F6E78);
        row("onAccent", l.onAccent, d.onAccent, 0xFFFFFFFF, 0xFFFFFFFF);
        row("accentInk", l.accentInk, d.accentInk, 0xFF0F6E78, 0xFF4FB3BE);
        row("tertiarySoft", l.tertiarySoft, d.tertiarySoft, 0xFFF1E7FC, 0xFF2B1F4A);
        row("tertiary", l.tertiary, d.tertiary, 0xFF6A1FB0, 0xFFC9A7F5);
        row("success", l.success, d.success, 0xFF12A886, 0xFF48E5C2);
        // successSoft is the success colour of the same mode with a lowered alpha.
        row("successSoft", l.successSoft, d.successSoft, 0x2612A886, 0x2648E5C2);
        row("successInk", l.successInk, d.successInk, 0xFF0D765E, 0xFF48E5C2);
        row("warningSoft", l.warningSoft, d.warningSoft, 0x29E89A00, 0x29FFB020);
        row("warningInk", l.warningInk, d.warningInk, 0xFF6B4600, 0xFFFFCF70);
        row("inverseSurface", l.inverseSurface, d.inverseSurface, 0xFF1E1E1E, 0xFF1E1E1E);
        row("onInverseSurface", l.onInverseSurface, d.onInverseSurface, 0xFFF2F2F2, 0xFFF2F2F2);
        row("neutral", l.neutral, d.neutral, 0xFFD9D9D9, 0xFF3A3A3A);
        row("state not started", l.stateColor("not_started"), d.stateColor("not_started"),
            0xFF7A859C, 0xFF5C5C5C);
        row("state want", l.stateColor("want"), d.stateColor("want"), 0xFF4A63D9, 0xFF6C8CFF);
        row("state reading", l.stateColor("reading"), d.stateColor("reading"), 0xFFE89A00,
            0xFFFFB020);
        row("state read", l.stateColor("read"), d.stateColor("read"), 0xFF12A886, 0xFF48E5C2);
        row("state abandoned", l.stateColor("abandoned"), d.stateColor("abandoned"), 0xFFD0574F,
            0xFFFF6B6B);
        row("error is the abandoned colour", l.error(), d.error(), 0xFFD0574F, 0xFFFF6B6B);
        row("collection teal", l.collectionColor("teal"), d.collectionColor("teal"), 0xFF0F6E78,
            0xFF4FB3BE);
        row("collection orange", l.collectionColor("orange"), d.collectionColor("orange"),
            0xFFA64C08, 0xFFFFA94D);
        row("collection pink", l.collectionColor("pink"), d.collectionColor("pink"), 0xFFC11C52,
            0xFFFF5B8F);
        row("collection blue", l.collectionColor("blue"), d.collectionColor("blue"), 0xFF4A63D9,
            0xFF6C8CFF);
        row("collection purple", l.collectionColor("purple"), d.collectionColor("purple"),
            0xFF7B2CBF, 0xFFC084FC);
        row("collection green", l.collectionColor("green"), d.collectionColor("green"), 0xFF047454,
            0xFF34D399);
        row("unknown collection colour takes teal", l.collectionColor("mauve"),
            d.collectionColor("mauve"), 0xFF0F6E78, 0xFF4FB3BE);
        row("unknown state takes not started", l.stateColor("paused"), d.stateColor("paused"),
            0xFF7A859C, 0xFF5C5C5C);
    }

    // rgba() keeps the alpha byte, so a translucent role that matches only in RGB still fails.
    void roleValues() {
        QFETCH(QColor, light);
        QFETCH(QColor, dark);
        QFETCH(QColor, expectedLight);
        QFETCH(QColor, expectedDark);
        QCOMPARE(light.rgba(), expectedLight.rgba());
        QCOMPARE(dark.rgba(), expectedDark.rgba());
    }

    // topicColor matches names exactly as written: rows with different case, missing accents, an
    // unknown name or an empty string all get the palette's tertiary colour.
    void topicColor_data() {
        QTest::addColumn<QString>("topic");
        QTest::addColumn<QColor>("light");
        QTest::addColumn<QColor>("dark");
        const auto row = [](const char* name, const QString& topic, quint32 l, quint32 d) {
            QTest::newRow(name) << topic << argb(l) << argb(d);
        };
        // Each known topic has its own light and dark pair, keyed by the full name with its
        // accents.
        row("IA e aprendizado de máquina", QStringLiteral("IA e aprendizado de máquina"),
            0xFF7B2CBF, 0xFFC084FC);
        row("Detecção de anomalia", QStringLiteral("Detecção de anomalia"), 0xFFC11C52, 0xFFFF5B8F);
        row("Manutenção preditiva", QStringLiteral("Manutenção preditiva"), 0xFFA64C08, 0xFFFFA94D);
        row("Sensores virtuais", QStringLiteral("Sensores virtuais"), 0xFF047454, 0xFF34D399);
        row("Linguagem natural", QStringLiteral("Linguagem natural"), 0xFF0369A1, 0xFF38BDF8);
        row("Peças e estoque", QStringLiteral("Peças e estoque"), 0xFF4338CA, 0xFFA5B4FC);
        row("Dados sintéticos", QStringLiteral("Dados sintéticos"), 0xFF47720E, 0xFFA3E635);
        row("IA explicável", QStringLiteral("IA explicável"), 0xFFA21CAF, 0xFFF0ABFC);
        row("Visão computacional", QStringLiteral("Visão computacional"), 0xFF0D6F8A, 0xFF22D3EE);
        row("unknown topic is tertiary", QStringLiteral("Robótica"), 0xFF6A1FB0, 0xFFC9A7F5);
        row("different case is tertiary", QStringLiteral("sensores virtuais"), 0xFF6A1FB0,
            0xFFC9A7F5);
        row("missing accents is tertiary", QStringLiteral("Manutencao preditiva"), 0xFF6A1FB0,
            0xFFC9A7F5);
        row("empty topic is tertiary", QString(), 0xFF6A1FB0, 0xFFC9A7F5);
    }

    void topicColor() {
        QFETCH(QString, topic);
        QFETCH(QColor, light);
        QFETCH(QColor, dark);
        QCOMPARE(SorvelPalette::light().topicColor(topic).rgba(), light.rgba());
        QCOMPARE(SorvelPalette::dark().topicColor(topic).rgba(), dark.rgba());
    }

    // Expected values follow the luminance ratio (lighter + 0.05) / (darker + 0.05), which runs
    // from 1 for equal colours up to 21 for white against black: (1 + 0.05) / (0 + 0.05) = 21.
    // Putting the lighter colour on top makes the order of the arguments irrelevant.
    void contrastRatio_data() {
        QTest::addColumn<QColor>("a");
        QTest::addColumn<QColor>("b");
        QTest::addColumn<double>("expected");
        QTest::newRow("white on black") << argb(0xFFFFFFFF) << argb(0xFF000000) << 21.0;
        QTest::newRow("black on white, order does not matter")
            << argb(0xFF000000) << argb(0xFFFFFFFF) << 21.0;
        QTest::newRow("a colour against itself") << argb(0xFF4A63D9) << argb(0xFF4A63D9) << 1.0;
        // Mid grey 777777 is the classic 4.48:1 against white.
        QTest::newRow("mid grey on white") << argb(0xFF777777) << argb(0xFFFFFFFF) << 4.478;
        // A fully transparent white still scores 21 against black, so the alpha byte plays no part
        // in the luminance.
        QTest::newRow("alpha is ignored") << argb(0x00FFFFFF) << argb(0xFF000000) << 21.0;
    }

    void contrastRatio() {
        QFETCH(QColor, a);
        QFETCH(QColor, b);
        QFETCH(double, expected);
        // Allows 0.01 either way, enough for the 4.478 row, and prints the actual ratio when a row
        // fails.
        QVERIFY2(qAbs(::contrastRatio(a, b) - expected) < 0.01,
                 qPrintable(QString::number(::contrastRatio(a, b))));
    }

    // onColorFor picks white or the near-black FF121212 as text colour on a background; the rows
    // cover mid-tone palette colours and both extremes.
    void onColorFor_data() {
        QTest::addColumn<QColor>("background");
        QTest::addColumn<QColor>("expected");
        const QColor white = argb(0xFFFFFFFF);
        const QColor nearBlack = argb(0xFF121212);
        QTest::newRow("light want-to-read colour") << argb(0xFF4A63D9) << white;
        QTest::newRow("dark reading colour") << argb(0xFFFFB020) << nearBlack;
        QTest::newRow("pure white") << white << nearBlack;
        QTest::newRow("pure black") << argb(0xFF000000) << white;
        QTest::newRow("accent") << argb(0xFF0F6E78) << white;
        QTest::newRow("dark read colour") << argb(0xFF48E5C2) << nearBlack;
    }

    void onColorFor() {
        QFETCH(QColor, background);
        QFETCH(QColor, expected);
        QCOMPARE(::onColorFor(background).rgba(), expected.rgba());
    }

    void onColorForTieGivesWhite() {
        // Find the grey where the two contrasts are closest and check the rule at both sides of
        // it: white wins as long as its contrast is at least that of FF121212.
        const QColor white = argb(0xFFFFFFFF);
        const QColor nearBlack = argb(0xFF121212);
        // Going through all 256 greys crosses the point where the two contrasts meet, so a wrong
        // threshold or a wrong tie-break shows on at least one grey.
        for (int v = 0; v < 256; ++v) {
            const QColor grey(v, v, v);
            // The >= makes an exact tie count as a win for white.
            const bool whiteWins = ::contrastRatio(white, grey) >= ::contrastRatio(nearBlack, grey);
            QCOMPARE(::onColorFor(grey).rgba(), (whiteWins ? white : nearBlack).rgba());
        }
    }

    // The enum overloads must agree with the string keys. The loop assumes collectionColors holds
    // six pairs in the same order as the enum, from teal to green.
    void enumsMatchTheirWireNames() {
        const SorvelPalette& p = SorvelPalette::dark();
        QCOMPARE(p.stateColor(ReadingState::notStarted), p.stateColor("not_started"));
        QCOMPARE(p.stateColor(ReadingState::want), p.stateColor("want"));
        QCOMPARE(p.stateColor(ReadingState::reading), p.stateColor("reading"));
        QCOMPARE(p.stateColor(ReadingState::read), p.stateColor("read"));
        QCOMPARE(p.stateColor(ReadingState::abandoned), p.stateColor("abandoned"));
        // Near-black on the dark reading colour FFFFB020, the same choice the onColorFor row for
        // that colour expects.
        QCOMPARE(p.onStateColor(ReadingState::reading).rgba(), 0xFF121212u);
        const CollectionColor colors[] = {CollectionColor::teal,   CollectionColor::orange,
                                          CollectionColor::pink,   CollectionColor::blue,
                                          CollectionColor::purple, CollectionColor::green};
        for (int i = 0; i < 6; ++i)
            QCOMPARE(p.collectionColor(colors[i]), p.collectionColors[i].second);
    }

    // onStateColor follows onColorFor on the state colour: light want FF4A63D9 gets white and dark
    // reading FFFFB020 gets near-black, as in the onColorFor rows.
    void onStateColorFollowsTheStateColour() {
        QCOMPARE(SorvelPalette::light().onStateColor("want").rgba(), 0xFFFFFFFFu);
        QCOMPARE(SorvelPalette::dark().onStateColor("reading").rgba(), 0xFF121212u);
    }

    void lerpEnds_data() {
        QTest::addColumn<double>("t");
        QTest::newRow("t = 0") << 0.0;
        QTest::newRow("t = 1") << 1.0;
    }

    void lerpEnds() {
        QFETCH(double, t);
        const SorvelPalette& light = SorvelPalette::light();
        const SorvelPalette& dark = SorvelPalette::dark();
        const SorvelPalette result = light.lerp(&dark, t);
        // At t = 0 the result equals the calling palette and at t = 1 the other one, compared with
        // SorvelPalette's operator==.
        QCOMPARE(result, t == 0.0 ? light : dark);
    }

    void lerpWithoutOtherIsThisPalette() {
        // A null other palette makes lerp return the calling palette unchanged, here at t = 0.5.
        QCOMPARE(SorvelPalette::dark().lerp(nullptr, 0.5), SorvelPalette::dark());
    }

    // Halfway from 00000000 to FFC8643C each channel moves by half: alpha 255 becomes 128 (127.5
    // rounded up), red C8 = 200 becomes 100, green 64 = 100 becomes 50 and blue 3C = 60 becomes
    // 30.
    void lerpMixesEveryChannel() {
        SorvelPalette a = SorvelPalette::light();
        SorvelPalette b = SorvelPalette::light();
        a.background = argb(0x00000000);
        b.background = argb(0xFFC8643C);
        const SorvelPalette mid = a.lerp(&b, 0.5);
        QCOMPARE(mid.background.alpha(), 128);
        QCOMPARE(mid.background.red(), 100);
        QCOMPARE(mid.background.green(), 50);
        QCOMPARE(mid.background.blue(), 30);
        // The maps move per key as well.
        const SorvelPalette half = SorvelPalette::light().lerp(&SorvelPalette::dark(), 0.5);
        QCOMPARE(half.stateColor("want").rgba(),
                 lerpColor(argb(0xFF4A63D9), argb(0xFF6C8CFF), 0.5).rgba());
        QCOMPARE(half.collectionColor("green").rgba(),
                 lerpColor(argb(0xFF047454), argb(0xFF34D399), 0.5).rgba());
    }

    // The topic list of the calling palette drives the result: at t = 1 a topic that only a has
    // lands on b's tertiary colour, while a topic that only b has is left out.
    void lerpTopicsFollowThisPalette() {
        SorvelPalette a = SorvelPalette::light();
        SorvelPalette b = SorvelPalette::dark();
        a.topicColors.append({QStringLiteral("Only here"), argb(0xFF000000)});
        b.topicColors.append({QStringLiteral("Only there"), argb(0xFFFFFFFF)});
        const SorvelPalette end = a.lerp(&b, 1.0);
        // A topic only this palette knows ends at the other's colour for unknown topics.
        QCOMPARE(end.topicColor(QStringLiteral("Only here")).rgba(), b.tertiary.rgba());
        // A topic only the other knows is dropped (so it falls back to tertiary).
        QCOMPARE(end.topicColor(QStringLiteral("Only there")).rgba(), end.tertiary.rgba());
        // The result keeps a's topic count, so b's extra entry adds nothing.
        QCOMPARE(end.topicColors.size(), a.topicColors.size());
    }

    // With no ThemeScope installed up the widget tree, or with no widget at all, of() returns the
    // light palette.
    void ofWithoutThemeIsTheLightPalette() {
        QWidget widget;
        QCOMPARE(SorvelPalette::of(&widget), SorvelPalette::light());
        QCOMPARE(SorvelPalette::of(nullptr), SorvelPalette::light());
    }

    // of() uses the nearest ThemeScope walking up from the widget: a scope on child overrides the
    // root's for grandchild but leaves root itself on dark.
    void ofFindsTheNearestTheme() {
        QWidget root;
        auto* child = new QWidget(&root);
        auto* grandchild = new QWidget(child);
        ThemeScope::install(&root, SorvelPalette::dark());
        QCOMPARE(SorvelPalette::of(grandchild), SorvelPalette::dark());
        ThemeScope::install(child, SorvelPalette::light());
        QCOMPARE(SorvelPalette::of(grandchild), SorvelPalette::light());
        QCOMPARE(SorvelPalette::of(&root), SorvelPalette::dark());
        // Installing again updates the same scope and the Qt palette with it.
        ThemeScope* scope = ThemeScope::install(&root, SorvelPalette::light());
        QCOMPARE(ThemeScope::install(&root, SorvelPalette::dark()), scope);
        QCOMPARE(root.palette().color(QPalette::Window), SorvelPalette::dark().background);
    }

    // sorvelTheme builds its colour roles from the palette. Primary comes from accent, secondary
    // from accentInk, and error and onError from the abandoned state colour. primaryContainer is
    // accent at 15% opacity and surfaceTint is fully transparent. The Qt palette takes background
    // for Window, ink for Text and accent at 30% opacity for Highlight, and the UI font family is
    // Inter.
    void themeMapsRoles() {
        const SorvelTheme dark = sorvelTheme(Brightness::dark);
        QCOMPARE(dark.palette, SorvelPalette::dark());
        QCOMPARE(dark.colors.primary, dark.palette.accent);
        QCOMPARE(dark.colors.secondary, dark.palette.accentInk);
        QCOMPARE(dark.colors.error, dark.palette.stateColor("abandoned"));
        QCOMPARE(dark.colors.onError, ::onColorFor(dark.palette.stateColor("abandoned")));
        QCOMPARE(dark.colors.primaryContainer, withOpacity(dark.palette.accent, 0.15));
        QCOMPARE(dark.colors.surfaceContainerHighest, dark.palette.surfaceMuted);
        QCOMPARE(dark.colors.surfaceContainerLowest, dark.palette.background);
        QCOMPARE(dark.colors.onTertiary, dark.palette.tertiarySoft);
        QCOMPARE(dark.colors.surfaceTint.alpha(), 0);
        QCOMPARE(dark.qtPalette.color(QPalette::Window), dark.palette.background);
        QCOMPARE(dark.qtPalette.color(QPalette::Text), dark.palette.ink);
        QCOMPARE(dark.qtPalette.color(QPalette::Highlight), withOpacity(dark.palette.accent, 0.3));
        QCOMPARE(dark.font.family(), QStringLiteral("Inter"));
    }

    void embeddedFontsAreRegistered() {
        // Loads the embedded fonts before asking the font database for their family names.
        loadSorvelFonts();
        const QStringList families = QFontDatabase::families();
        QVERIFY(families.contains(QStringLiteral("Inter")));
        QVERIFY(families.contains(QStringLiteral("Literata")));
        QVERIFY(families.contains(QStringLiteral("Material Icons")));
        // Every weight joined its one family, so asking for a weight finds its own face.
        const auto styleOf = [](const QFont& font) { return QFontInfo(font).styleName(); };
        // Literata and Inter name their DemiBold face differently, "SemiBold" against "Semi Bold",
        // so each face is checked against its own style name.
        QCOMPARE(styleOf(readerFont(QStringLiteral("Literata"), 18, QFont::Medium)),
                 QStringLiteral("Medium"));
        QCOMPARE(styleOf(readerFont(QStringLiteral("Literata"), 18, QFont::DemiBold)),
                 QStringLiteral("SemiBold"));
        QCOMPARE(styleOf(interFont(14, QFont::Medium)), QStringLiteral("Medium"));
        QCOMPARE(styleOf(interFont(14, QFont::DemiBold)), QStringLiteral("Semi Bold"));
        QCOMPARE(styleOf(interFont(14, QFont::Bold)), QStringLiteral("Bold"));
        // The merged Literata has the letters of both subsets.
        const QFont literata = readerFont(QStringLiteral("Literata"), 18);
        const QFontMetricsF metrics(literata);
        // Each character is checked on its own so a failure names the missing letter.
        for (const QChar c : QStringLiteral("aãçéőŁ"))
            QVERIFY2(metrics.inFont(c), qPrintable(QString(c)));
    }

    // One row per icon name, so every missing glyph fails under its own name instead of the run
    // stopping at the first.
    void iconsOfTheScreens_data() {
        QTest::addColumn<QString>("name");
        // The icons the screens describe, by the names they use.
        for (const char* name : {"home_outline",
                                 "home",
                                 "post_add",
                                 "format_list_bulleted",
                                 "account_circle_outline",
                                 "account_circle",
                                 "close",
                                 "text_fields",
                                 "picture_as_pdf",
                                 "more_vert",
                                 "more_horiz",
                                 "view_sidebar",
                                 "view_sidebar_outline",
                                 "border_color",
                                 "format_quote",
                                 "content_copy",
                                 "translate",
                                 "delete_outline",
                                 "delete",
                                 "add",
                                 "description",
                                 "warning_amber",
                                 "open_in_new",
                                 "menu_book",
                                 "cloud_upload",
                                 "error_outline",
                                 "search",
                                 "arrow_drop_down",
                                 "article",
                                 "folder_open",
                                 "folder",
                                 "bookmark_border",
                                 "refresh",
                                 "download",
                                 "grid_view",
                                 "view_list",
                                 "search_off",
                                 "wifi_off",
                                 "history",
                                 "lightbulb_outline",
                                 "dns",
                                 "light_mode",
                                 "dark_mode",
                                 "mail_outline",
                                 "chevron_right",
                                 "chevron_left",
                                 "arrow_back",
                                 "check",
                                 "visibility",
                                 "visibility_off",
                                 "logout",
                                 "edit",
                                 "language",
                                 "info_outline"})
            QTest::newRow(name) << QString::fromLatin1(name);
    }

    void iconsOfTheScreens() {
        QFETCH(QString, name);
        QVERIFY(Icon::exists(name));
    }

    void iconNames() {
        QVERIFY(Icon::exists(QStringLiteral("search")));
        QVERIFY(Icon::exists(QStringLiteral("delete_outline")));
        QVERIFY(Icon::exists(QStringLiteral("home_outline")));
        QVERIFY(Icon::exists(QStringLiteral("account_circle_outline")));
        // Icon::exists returns false for a name it does not know.
        QVERIFY(!Icon::exists(QStringLiteral("no_such_icon")));
        // A glyph paints something in the colour asked for.
        const QImage image = Icon("search").pixmap(24, Qt::red).toImage();
        bool painted = false;
        // Scans until one pixel is both mostly opaque and strongly red, stopping at the first such
        // pixel; the threshold of 200 accepts near-full values as well as full ones.
        for (int y = 0; y < image.height() && !painted; ++y)
            for (int x = 0; x < image.width() && !painted; ++x)
                painted = qAlpha(image.pixel(x, y)) > 200 && qRed(image.pixel(x, y)) > 200;
        QVERIFY(painted);
    }
};

QTEST_MAIN(TestPalette)
#include "tst_palette.moc"
