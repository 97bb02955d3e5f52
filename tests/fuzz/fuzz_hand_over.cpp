// Reads arbitrary bytes as the message a later start sends the running instance over its
// local socket ({"args": [...], "cwd": "..."}): only links of our scheme and absolute paths of
// existing files may come out of it.

#include "platform/single_instance.h"

#include <QByteArray>
#include <QDir>
#include <QFileInfo>
#include <QUrl>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    const StartArguments arguments = readHandOver(bytes);
    for (const QString& file : arguments.files) {
        if (!QDir::isAbsolutePath(file))
            __builtin_trap();
    }
    for (const QString& link : arguments.links) {
        if (QUrl(link, QUrl::StrictMode).scheme() != QLatin1String("sorvel"))
            __builtin_trap();
    }
    return 0;
}
