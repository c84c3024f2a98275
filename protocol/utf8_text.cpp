#include "protocol/utf8_text.h"

#include <cstring>

namespace korvane {

QString utf8_to_text(const char *data, int size) {
    QString text = QString::fromUtf8(data, size);
    // fromUtf8 drops exactly one leading mark; a second one already stays.
    if (size >= 3 && std::memcmp(data, "\xEF\xBB\xBF", 3) == 0)
        text.prepend(QChar(0xFEFF));
    return text;
}

}  // namespace korvane
