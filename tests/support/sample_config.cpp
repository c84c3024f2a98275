/*
 * Builds a unit's fixed binary answer and two texts showing the same values, so a change to one
 * must be carried to the others.
 */
#include "support/sample_config.h"

QByteArray sample_config_answer(int size, quint8 status) {
    // Ports are little-endian: 70 17 is 0x1770, or 6000.
    QByteArray a = hex_bytes(
        "01 AA BB CC"
        "C0 A8 07 64  C0 A8 07 01  FF FF FF 00  C0 A8 07 FF  C0 A8 07 09"
        "02 4B 01 00 01 02  70 17  71 17  39 30  88 13  89 13  02  00");
    a[0] = char(status);
    // Filling starts at index 42 with E2; size 44 adds E2 and E3.
    for (int i = a.size(); i < size; ++i)
        a.append(char(0xE0 + (i - 40)));
    return a.left(size);
}

QString sample_config_device_line() {
    return QStringLiteral(
        "Device:  MAC=02:4B:01:00:01:02   IP=192.168.7.100   GW=192.168.7.1   Subnet=255.255.255.0   "
        "TCP=6000   UDP=6001   Remote=192.168.7.9:12345");
}

QString sample_config_log_line() {
    return QStringLiteral("Device: MAC=02:4B:01:00:01:02  IP=192.168.7.100  GW=192.168.7.1");
}
