#pragma once
// Byte vectors as tests write them out by hand, never with the tool's own encoders, so
// that a fault in an encoder cannot hide the same fault in what a test expects.

#include <QByteArray>
#include <QtGlobal>

// Spaced hexadecimal text to bytes: "0A 0B" -> 0A 0B.
inline QByteArray hex_bytes(const char *spaced) { return QByteArray::fromHex(QByteArray(spaced).replace(' ', "")); }

// `size` bytes counting up from `first` (and on past 0xFF from 0x00): a payload in
// which every byte's place can be told from its value.
inline QByteArray numbered_bytes(int size, int first = 0) {
    QByteArray bytes(size, '\0');
    for (int i = 0; i < size; ++i)
        bytes[i] = char(first + i);
    return bytes;
}

// `value` into two bytes at `offset`, low byte first, as the protocol's fields are.
inline void put_u16_le(QByteArray *out, int offset, quint16 value) {
    (*out)[offset] = static_cast<char>(value & 0xFF);
    (*out)[offset + 1] = static_cast<char>(value >> 8);
}
