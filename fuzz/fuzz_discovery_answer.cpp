// fuzz-subject: protocol/discovery_protocol.cpp protocol/utf8_text.cpp
//
// The discovery answer parser, fed any datagram a host on the subnet could send to the
// tool's port (the receive buffer holds at most 4096 bytes), and the record it makes
// fed on to the texts the Discover tab builds from it.
//
// Checked: a record comes only from a datagram of 74 bytes or more with the magic and
// type 2; its MAC forms have their fixed shapes; a text field comes out as the field's
// valid UTF-8 (each invalid byte dropped) without NULs at its ends, so it can never be
// longer than its field, and a field that is plain valid UTF-8 comes out unchanged.

#include <QByteArray>
#include <QString>
#include <QTextCodec>
#include <cstdint>

#include "fuzz/fuzz_check.h"
#include "protocol/discovery_protocol.h"
#include "window/discover_view.h"

using namespace korvane;

namespace {

// True when `part`'s bytes appear in `whole` in the same order (not necessarily next
// to each other).
bool is_subsequence(const QByteArray &part, const QByteArray &whole) {
    int at = 0;
    for (char c : part) {
        at = whole.indexOf(c, at);
        if (at < 0)
            return false;
        ++at;
    }
    return true;
}

void check_text_field(const QByteArray &datagram, int offset, int width, const QString &text) {
    const QByteArray field = datagram.mid(offset, width);
    const QByteArray utf8 = text.toUtf8();
    FUZZ_CHECK(utf8.size() <= width);
    FUZZ_CHECK(is_subsequence(utf8, field));
    FUZZ_CHECK(text.isEmpty() || (text.front() != QChar(0) && text.back() != QChar(0)));
    for (int i = 0; i < text.size(); ++i) {  // surrogates only in pairs
        if (text.at(i).isHighSurrogate())
            FUZZ_CHECK(i + 1 < text.size() && text.at(++i).isLowSurrogate());
        else
            FUZZ_CHECK(!text.at(i).isLowSurrogate());
    }
    // A field that is valid UTF-8 throughout is taken as it is, NULs at the ends aside.
    // (The codec is told to keep a leading U+FEFF: it is a character of the field.)
    QTextCodec::ConverterState state(QTextCodec::IgnoreHeader);
    const QString direct = QTextCodec::codecForName("UTF-8")->toUnicode(field.constData(), field.size(), &state);
    if (state.invalidChars == 0 && direct.toUtf8() == field) {
        int begin = 0, end = direct.size();
        while (begin < end && direct.at(begin) == QChar(0))
            ++begin;
        while (end > begin && direct.at(end - 1) == QChar(0))
            --end;
        FUZZ_CHECK(text == direct.mid(begin, end - begin));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > size_t(DISCOVERY_RECV_BUFFER))
        return 0;  // the socket never hands over more
    const QByteArray datagram(reinterpret_cast<const char *>(data), int(size));
    const std::optional<DeviceInfo> info = DeviceDiscovery::_parse_response_static(datagram,
                                                                                   QStringLiteral("10.10.10.123"));

    const bool valid = size >= 74 && data[0] == 0x52 && data[1] == 0x41 && data[2] == 0x44 && data[3] == 0x4C &&
                       data[5] == 2;
    FUZZ_CHECK(info.has_value() == valid);
    if (!info)
        return 0;

    FUZZ_CHECK(info->value("mac").toString().size() == 17);
    FUZZ_CHECK(info->value("mac_hex").toString().size() == 12);
    FUZZ_CHECK(info->value("mac").toString().remove(':') == info->value("mac_hex").toString());
    FUZZ_CHECK(info->value("ip").toString().count('.') == 3);
    FUZZ_CHECK(info->value("firmware").toString().count('.') == 3);
    FUZZ_CHECK(info->value("source_ip").toString() == QStringLiteral("10.10.10.123"));
    check_text_field(datagram, 8, 16, info->value("product_name").toString());
    check_text_field(datagram, 24, 16, info->value("product_model").toString());
    check_text_field(datagram, 40, 16, info->value("serial_number").toString());
    if (size >= 106)
        check_text_field(datagram, 74, 32, info->value("part_number").toString());
    else
        FUZZ_CHECK(info->value("part_number").toString().isEmpty());

    // The log line of a new unit and the connect address take the record as it is.
    DeviceInfo shown = *info;
    shown.insert(QStringLiteral("_order"), 1);
    FUZZ_CHECK(!new_device_log_line(shown).isEmpty());
    FUZZ_CHECK(connect_address(shown) == QStringLiteral("10.10.10.123"));
    return 0;
}
