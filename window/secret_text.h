// Text typed or pasted into the window that is secret: a password, a key, a
// list of otpauth URIs.
#pragma once

#include "base/secret.h"

#include <QString>

namespace velmora {

// `text` as UTF-8 in wiped memory. The copy of the text given is wiped, and so
// is the conversion's buffer; the widget's own copy is beyond reach, so clear
// the widget too.
secret take_secret(QString text);

}  // namespace velmora
