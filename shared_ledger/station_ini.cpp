/*
 * Parses the bytes in one pass over the lines, carrying the current section name along, and stops
 * at the first error. Sections read before an error stay in the result, so a caller must look at
 * error first.
 */
#include "shared_ledger/station_ini.h"

#include <QStringList>
#include <QTextCodec>

namespace korvane {

namespace {

// Strict UTF-8: a file saved in another encoding (GBK from an old editor) is refused
// instead of turning the station's name into other characters.
bool decode_utf8(const QByteArray &bytes, QString *text) {
    QTextCodec::ConverterState state;
    *text = QTextCodec::codecForName("UTF-8")->toUnicode(bytes.constData(), bytes.size(), &state);
    // remainingChars catches text that ends in the middle of a multi-byte character, which
    // invalidChars does not count.
    return state.invalidChars == 0 && state.remainingChars == 0;
}

}  // namespace

IniText parse_station_ini(const QByteArray &bytes) {
    IniText out;
    QByteArray body = bytes;
    if (body.startsWith("\xEF\xBB\xBF"))
        body.remove(0, 3);
    QString text;
    // A zero character is valid UTF-8, so it needs its own test; plain ASCII saved as UTF-16 would
    // show up this way.
    if (!decode_utf8(body, &text) || text.contains(QChar(0))) {
        out.error = QStringLiteral("不是 UTF-8 文本（请用记事本“另存为”，编码选 UTF-8）");
        return out;
    }
    const QStringList lines = text.split(QLatin1Char('\n'));
    QString section;
    bool in_section = false;
    for (int i = 0; i < lines.size(); ++i) {
        QString line = lines.at(i);
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
        const QString trimmed = line.trimmed();
        if (trimmed.isEmpty() || trimmed.startsWith(QLatin1Char(';')) || trimmed.startsWith(QLatin1Char('#')))
            continue;
        if (trimmed.startsWith(QLatin1Char('['))) {
            if (!trimmed.endsWith(QLatin1Char(']'))) {
                out.error = QStringLiteral("第 %1 行: 段名缺少 ]").arg(i + 1);
                return out;
            }
            section = trimmed.mid(1, trimmed.size() - 2).trimmed();
            in_section = true;
            // Creates the section even if no keys follow. A header given twice continues the same
            // section, so a key repeated across the two parts is still refused.
            out.sections[section];
            continue;
        }
        const int eq = trimmed.indexOf(QLatin1Char('='));
        // -1 means no equals sign, 0 an empty key.
        if (eq <= 0) {
            // The line itself is not repeated: it may be a password pasted by mistake.
            out.error = QStringLiteral("第 %1 行无法理解（应为 [段名] 或 名称=值）").arg(i + 1);
            return out;
        }
        const QString key = trimmed.left(eq).trimmed();
        // Only the first equals sign splits: conninfo = "host=a port=5432" gives the key conninfo
        // and, once unquoted, the value host=a port=5432.
        QString value = trimmed.mid(eq + 1).trimmed();
        // The size test keeps a lone quote from serving as both ends of a pair.
        if (value.size() >= 2 && value.startsWith(QLatin1Char('"')) && value.endsWith(QLatin1Char('"')))
            value = value.mid(1, value.size() - 2);
        IniSection &target = out.sections[in_section ? section : QString()];
        if (target.values.contains(key)) {
            out.error = QStringLiteral("第 %1 行: %2 重复出现").arg(i + 1).arg(key);
            return out;
        }
        target.values.insert(key, value);
    }
    return out;
}

}  // namespace korvane
