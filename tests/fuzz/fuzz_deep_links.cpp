// Reads arbitrary bytes as a "sorvel://" link: the OAuth callback and the password-reset link,
// as the desktop hands them over (text, strict text, or encoded bytes).

#include "data/oauth_pkce.h"

#include <QByteArray>
#include <QString>
#include <QUrl>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    for (const QUrl& link :
         {QUrl(QString::fromUtf8(bytes)), QUrl(QString::fromUtf8(bytes), QUrl::StrictMode),
          QUrl::fromEncoded(bytes)}) {
        // A callback without a code and a reset link without a token are never accepted.
        if (const auto callback = oauthCallbackFromUri(link); callback && callback->code.isEmpty())
            __builtin_trap();
        if (const auto token = resetTokenFromUri(link); token && token->isEmpty())
            __builtin_trap();
    }
    return 0;
}
