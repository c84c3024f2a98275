// Reading CSV: where each row and field lies, whether the text is valid UTF-8, and where
// reading has to stop. Reading a large ledger is dominated by this scan, so rows made
// only of unquoted fields (nearly all of them) take a fast path that looks at sixteen
// bytes at a time; everything else goes through the general byte-by-byte scanner.

#include "records/csv.h"

#include <QtAlgorithms>
#include <cstring>

#if defined(__SSE2__) || defined(_M_X64) || defined(_M_AMD64)
#include <emmintrin.h>
#define KORVANE_CSV_SSE2 1
#endif

namespace korvane {

int utf8_invalid_offset(const char *data, int size) {
    const auto *s = reinterpret_cast<const unsigned char *>(data);
    int i = 0;
    while (i < size) {
        // Plain ASCII, eight bytes at a time.
        while (i + 8 <= size) {
            quint64 word;
            std::memcpy(&word, s + i, 8);
            if (word & 0x8080808080808080ULL)
                break;
            i += 8;
        }
        if (i >= size)
            break;
        const unsigned char c = s[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        int length;
        unsigned char low = 0x80, high = 0xBF;  // the allowed range of the second byte
        if (c >= 0xC2 && c <= 0xDF) {
            length = 2;
        } else if (c >= 0xE0 && c <= 0xEF) {
            length = 3;
            if (c == 0xE0)
                low = 0xA0;  // no overlong forms
            else if (c == 0xED)
                high = 0x9F;  // no surrogates
        } else if (c >= 0xF0 && c <= 0xF4) {
            length = 4;
            if (c == 0xF0)
                low = 0x90;
            else if (c == 0xF4)
                high = 0x8F;  // nothing above U+10FFFF
        } else {
            return i;
        }
        if (i + length > size)
            return i;
        if (s[i + 1] < low || s[i + 1] > high)
            return i;
        for (int k = 2; k < length; ++k) {
            if (s[i + k] < 0x80 || s[i + k] > 0xBF)
                return i;
        }
        i += length;
    }
    return -1;
}

namespace {

// Plain and Quote are 0 and 1 so that an unquoted field's scan can stop at anything
// above Quote and gather "a quote was seen" by or-ing the classes.
enum ByteClass : unsigned char { Plain = 0, Quote = 1, Comma, Cr, Lf, Nul };

struct ByteClasses {
    unsigned char table[256] = {};
    ByteClasses() {
        table[int(',')] = Comma;
        table[int('"')] = Quote;
        table[int('\r')] = Cr;
        table[int('\n')] = Lf;
        table[0] = Nul;
    }
};

const ByteClasses kClasses;

inline unsigned char class_of(char c) { return kClasses.table[static_cast<unsigned char>(c)]; }

// Bit k is set when byte k of the sixteen at p is '"', ',', CR, LF or NUL.
inline quint32 special_bytes16(const char *p) {
#ifdef KORVANE_CSV_SSE2
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
    __m128i m = _mm_cmpeq_epi8(v, _mm_set1_epi8('"'));
    m = _mm_or_si128(m, _mm_cmpeq_epi8(v, _mm_set1_epi8(',')));
    m = _mm_or_si128(m, _mm_cmpeq_epi8(v, _mm_set1_epi8('\r')));
    m = _mm_or_si128(m, _mm_cmpeq_epi8(v, _mm_set1_epi8('\n')));
    m = _mm_or_si128(m, _mm_cmpeq_epi8(v, _mm_setzero_si128()));
    return quint32(_mm_movemask_epi8(m));
#else
    quint32 mask = 0;
    for (int i = 0; i < 16; ++i)
        mask |= quint32(class_of(p[i]) != Plain) << i;
    return mask;
#endif
}

int line_of(const QByteArray &data, int offset) {
    const int end = qMin(offset, data.size());
    int line = 1;
    for (int i = 0; i < end; ++i) {
        if (data[i] == '\n' || (data[i] == '\r' && (i + 1 >= data.size() || data[i + 1] != '\n')))
            ++line;
    }
    return line;
}

inline bool starts_with_trigger(const char *s, int begin, int end) {
    return end > begin && csv_is_formula_trigger_byte(s[begin]);
}

class Scanner {
public:
    Scanner(const QByteArray &data, CsvStart start, CsvIndex &index)
        : data_(data), s_(data.constData()), size_(data.size()), index_(index) {
        const bool bom = start == CsvStart::FileStart && size_ >= 3 && std::memcmp(s_, CSV_BOM, 3) == 0;
        pos_ = bom ? 3 : 0;
        index_.content_begin = pos_;
        const int bad = utf8_invalid_offset(s_ + pos_, size_ - pos_);
        bad_utf8_ = bad < 0 ? -1 : bad + pos_;
    }

    void run() {
        index_.rows.reserve(size_t(size_ / 64 + 1));
        index_.compact_ends.reserve(size_t(size_ / 8 + 1));
        while (pos_ < size_) {
            CsvRow row;
            row.begin = pos_;
            int next;
            if (s_[pos_] == '\r' || s_[pos_] == '\n') {
                next = blank_line(row);
            } else {
                next = plain_row(row);
                if (next < 0)
                    next = general_row(row);
            }
            if (next < 0)
                return;
            row.end = next;
            // (The fields of a row that is not taken stay behind unused.)
            if (bad_utf8_ >= 0 && row.end > bad_utf8_) {
                fail(bad_utf8_, QString());
                return;
            }
            index_.rows.push_back(row);
            pos_ = next;
        }
    }

private:
    // `at` is where the fault was found, `shown_at` where the operator should look. A
    // text that is not UTF-8 before it is the earlier fault and the one reported.
    void fail(int at, const QString &what, int shown_at = -1) {
        index_.complete = false;
        if (bad_utf8_ >= 0 && bad_utf8_ <= at) {
            index_.problem = QStringLiteral("line %1: the text is not valid UTF-8").arg(line_of(data_, bad_utf8_));
            return;
        }
        index_.problem = QStringLiteral("line %1: %2").arg(line_of(data_, shown_at < 0 ? at : shown_at)).arg(what);
    }

    // After a field, at a line end: the position after it.
    int end_of_line(int at, CsvRow &row) const {
        if (s_[at] == '\r' && at + 1 < size_ && s_[at + 1] == '\n') {
            row.ends_with_crlf = true;
            return at + 2;
        }
        return at + 1;
    }

    int blank_line(CsvRow &row) const { return end_of_line(pos_, row); }

    // A row of unquoted fields ended by a line end, sixteen bytes at a time. -1 when
    // the row needs the general scanner: a quote or a NUL in it, or no line end before
    // the last sixteen bytes of the data.
    int plain_row(CsvRow &row) {
        auto &ends = index_.compact_ends;
        const size_t first = ends.size();
        int field_begin = pos_;
        bool canonical = true;
        for (int block = pos_; block + 16 <= size_ && block - pos_ < 0xFFF0; block += 16) {
            for (quint32 mask = special_bytes16(s_ + block); mask; mask &= mask - 1) {
                const int at = block + int(qCountTrailingZeroBits(mask));
                const char c = s_[at];
                if (c == '"' || c == '\0' || at - pos_ > 0xFFFF) {
                    ends.resize(first);
                    return -1;
                }
                canonical &= !starts_with_trigger(s_, field_begin, at);
                ends.push_back(quint16(at - pos_));
                if (c == ',') {
                    field_begin = at + 1;
                    continue;
                }
                row.compact = true;
                row.first_field = int(first);
                row.field_count = int(ends.size() - first);
                const int next = end_of_line(at, row);
                row.canonical = canonical && row.ends_with_crlf;
                return next;
            }
        }
        ends.resize(first);
        return -1;
    }

    int general_row(CsvRow &row) {
        row.first_field = int(index_.fields.size());
        const int next = general_fields(row);
        row.field_count = int(index_.fields.size()) - row.first_field;
        return next;
    }

    int general_fields(CsvRow &row) {
        int pos = pos_;
        bool canonical = true;
        for (;;) {
            CsvField field;
            if (s_[pos] == '"') {
                field.quoted = true;
                field.begin = ++pos;
                for (;;) {
                    unsigned char cls = Plain;
                    while (pos < size_ && (cls = class_of(s_[pos])) != Quote && cls != Nul) {
                        field.needs_quotes |= cls != Plain;
                        ++pos;
                    }
                    if (pos >= size_) {
                        fail(size_, QStringLiteral("a quoted field is not closed"), field.begin);
                        return -1;
                    }
                    if (cls == Nul) {
                        fail(pos, QStringLiteral("the text holds a NUL character"));
                        return -1;
                    }
                    if (pos + 1 < size_ && s_[pos + 1] == '"') {
                        field.doubled_quotes = true;
                        field.needs_quotes = true;
                        pos += 2;
                        continue;
                    }
                    field.end = pos++;
                    break;
                }
                if (pos < size_ && class_of(s_[pos]) != Comma && class_of(s_[pos]) != Cr && class_of(s_[pos]) != Lf) {
                    fail(pos, QStringLiteral("unexpected text after a closing quote"));
                    return -1;
                }
            } else {
                field.begin = pos;
                unsigned char cls, seen = Plain;
                while (pos < size_ && (cls = class_of(s_[pos])) <= Quote) {
                    seen |= cls;
                    ++pos;
                }
                field.needs_quotes = seen != Plain;
                if (pos < size_ && s_[pos] == '\0') {
                    fail(pos, QStringLiteral("the text holds a NUL character"));
                    return -1;
                }
                field.end = pos;
            }
            canonical &= field.quoted == field.needs_quotes && !starts_with_trigger(s_, field.begin, field.end);
            index_.fields.push_back(field);

            if (pos >= size_)
                return pos;  // the last row, without a line end
            if (s_[pos] != ',') {
                const int next = end_of_line(pos, row);
                row.canonical = canonical && row.ends_with_crlf;
                return next;
            }
            ++pos;
            if (pos >= size_) {  // a comma at the very end: one more, empty, field
                index_.fields.push_back(CsvField{pos, pos, false, false, false});
                return pos;
            }
        }
    }

    const QByteArray &data_;
    const char *s_;
    const int size_;
    CsvIndex &index_;
    int pos_ = 0;
    int bad_utf8_ = -1;
};

}  // namespace

CsvIndex csv_index(const QByteArray &data, CsvStart start) {
    CsvIndex index;
    Scanner(data, start, index).run();
    return index;
}

}  // namespace korvane
