#pragma once
// The identity scheme: MAC from model code and sequence number, batch letter,
// internal code, PN, model code read from hexadecimal text. Pure functions. The text
// forms of MACs and IP addresses come with it (protocol/address_text.h): whoever makes
// a MAC here also writes it out.

#include <QByteArray>
#include <QDate>
#include <QString>
#include <optional>

#include "protocol/address_text.h"

namespace korvane {

constexpr quint8 MAC_LAA_BYTE = 0x02;
constexpr quint8 MAC_VENDOR_BYTE = 0x4B;
inline const char *const DEFAULT_BRAND = "KV";
inline const char *const DEFAULT_MODEL = "R20";

// 02 4B model seq>>16 seq>>8 seq (only the low 24 bits of seq are used).
QByteArray generate_mac(quint32 model_code, quint64 sequence);

// 1 -> A ... 26 -> Z; anything below 1 -> A.
QChar batch_num_to_letter(int n);

// Letter, "-", sequence zero-padded to at least four digits: A-0001, A-65535.
QString internal_code(QChar batch_letter, qint64 sequence);
inline QString internal_code(const QString &batch_letter, qint64 sequence) {
    return internal_code(batch_letter.isEmpty() ? QChar('A') : batch_letter.at(0), sequence);
}

// brand-model-YYYYMM-seq(3 digits) for the given date.
QString assemble_pn(const QString &brand, const QString &model, int seq, const QDate &date);

// The model field's hexadecimal text: blanks around it ignored, 0x/0X prefix
// accepted; empty text or any other character gives nothing. Only the low 8 bits
// are kept.
std::optional<quint8> parse_model_code(const QString &text);

}  // namespace korvane
