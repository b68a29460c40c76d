/*
 * Copies the text's UTF-8 bytes into a secret, then overwrites both the conversion buffer and the
 * text's own characters.
 */
#include "window/secret_text.h"

#include <QByteArray>

namespace velmora {

secret take_secret(QString text) {
    QByteArray utf8 = text.toUtf8();
    secret out(utf8.constData(), utf8.constData() + utf8.size());
    OPENSSL_cleanse(utf8.data(), static_cast<std::size_t>(utf8.size()));
    text.detach();
    text.fill(QChar(u'\0'));
    return out;
}

}  // namespace velmora
