#pragma once

#include <QCommandLineParser>
#include <QStringList>

#include <cstdio>
#include <cstdlib>

// Reads a tool's command line with the options already added to `parser`. It runs before the
// tool's application exists (some options choose the platform or the scale), so it prints the
// help itself: `--help` prints it and exits, a mistake prints what is wrong and exits with 2.
inline void parseToolCommandLine(QCommandLineParser& parser, int argc, char** argv) {
    parser.addHelpOption();
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments.append(QString::fromLocal8Bit(argv[i]));
    const bool parsed = parser.parse(arguments);
    if (parsed && parser.isSet(QStringLiteral("help"))) {
        std::fputs(qPrintable(parser.helpText()), stdout);
        std::exit(0);
    }
    if (!parsed || !parser.positionalArguments().isEmpty()) {
        std::fprintf(stderr, "%s\n\n%s",
                     qPrintable(parsed ? QStringLiteral("unexpected argument: ") +
                                             parser.positionalArguments().constFirst()
                                       : parser.errorText()),
                     qPrintable(parser.helpText()));
        std::exit(2);
    }
}

// The folder the PNG files go to: `--out DIR`.
inline QCommandLineOption
toolOutOption(const QString& folder = QStringLiteral("docs/screenshots")) {
    return QCommandLineOption(QStringLiteral("out"), QStringLiteral("Where the PNG files go."),
                              QStringLiteral("dir"), folder);
}

// The command line of a tool whose only option is `--out DIR`: the folder.
inline QString toolOutFolder(int argc, char** argv) {
    QCommandLineParser parser;
    const QCommandLineOption out = toolOutOption();
    parser.addOption(out);
    parseToolCommandLine(parser, argc, argv);
    return parser.value(out);
}
