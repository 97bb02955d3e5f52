// Renders every design-system component in the light and dark themes and in English and
// Portuguese into PNG files: <out>/<page>-<light|dark>-<en|pt>.png.

#include "../tool_command_line.h"
#include "pages.h"

#include "theme/motion.h"
#include "theme/palette.h"
#include "theme/sorvel_style.h"
#include "theme/theme.h"
#include "theme/theme_scope.h"

#include <QApplication>
#include <QDir>
#include <QPixmap>
#include <QStringList>
#include <QTimer>

#include <cstdio>

namespace {

// The offscreen platform's notes about window hints say nothing about the pictures.
void _quietMessages(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (message.contains(QLatin1String("propagateSizeHints")) ||
        message.contains(QLatin1String("XDG_RUNTIME_DIR")))
        return;
    std::fprintf(stderr, "%s\n", qPrintable(qFormatLogMessage(type, context, message)));
}

void _settle() {
    for (int i = 0; i < 5; ++i)
        QApplication::processEvents();
}

} // namespace

int main(int argc, char** argv) {
    QCommandLineParser parser;
    const QCommandLineOption outOption = toolOutOption(QStringLiteral("gallery"));
    const QCommandLineOption scaleOption(QStringLiteral("scale"),
                                         QStringLiteral("The screen's scale factor."),
                                         QStringLiteral("factor"), QStringLiteral("1"));
    const QCommandLineOption pageOption(QStringLiteral("page"),
                                        QStringLiteral("Only this page (may be repeated)."),
                                        QStringLiteral("name"));
    parser.addOptions({outOption, scaleOption, pageOption});
    parseToolCommandLine(parser, argc, argv);
    const QString out = parser.value(outOption);
    const QByteArray scale = parser.value(scaleOption).toLocal8Bit();
    const QStringList only = parser.values(pageOption);
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("QT_SCALE_FACTOR", scale);
    if (qEnvironmentVariableIsEmpty("QT_LOGGING_RULES"))
        qputenv("QT_LOGGING_RULES", "qt.qpa.*=false");
    qInstallMessageHandler(&_quietMessages);
    QApplication app(argc, argv);
    setMotionEnabled(false);
    installSorvelStyle();
    loadSorvelFonts();
    QDir().mkpath(out);

    const QList<GalleryTexts> languages{englishTexts(), portugueseTexts()};
    int written = 0;
    for (const GalleryPage& page : galleryPages()) {
        if (!only.isEmpty() && !only.contains(page.name))
            continue;
        for (Brightness brightness : {Brightness::light, Brightness::dark}) {
            for (const GalleryTexts& texts : languages) {
                QWidget root;
                root.setAttribute(Qt::WA_DontShowOnScreen);
                ThemeScope::install(&root, paletteFor(brightness));
                root.setAutoFillBackground(true);
                root.resize(page.size);
                page.build(&root, texts);
                root.show();
                _settle();
                const QPixmap image = root.grab();
                const QString file =
                    QStringLiteral("%1/%2-%3-%4.png")
                        .arg(out, page.name,
                             brightness == Brightness::dark ? QStringLiteral("dark")
                                                            : QStringLiteral("light"),
                             texts.language);
                if (!image.save(file)) {
                    std::fprintf(stderr, "cannot write %s\n", qPrintable(file));
                    return 1;
                }
                ++written;
            }
        }
    }
    std::printf("%d images written to %s\n", written, qPrintable(QDir(out).absolutePath()));
    return 0;
}
