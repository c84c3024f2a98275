// The scan document as a round trip: units with random texts (quotes, backslashes,
// control characters, NULs, non-ASCII of every width, a leading U+FEFF) and random
// numbers are saved and loaded back into an empty table, and come back member for
// member, in their order. Every random case comes from a fixed seed, so a failure
// names the seed that reproduces it.

#include <QRandomGenerator>
#include <QtTest>

#include "window/scan_document.h"

using namespace korvane;

namespace {

// A constant time keeps the current clock out of the document, so a seed gives the same bytes on
// every run.
const QDateTime SAVED(QDate(2025, 1, 31), QTime(14, 5, 9));

// The members drawn as random text. The mac is not among them, because random_table has to build
// it so that it stays unique.
const char *const TEXT_KEYS[] = {"ip",       "source_ip",   "product_name", "product_model", "serial_number",
                                 "firmware", "part_number", "first_seen"};

// Whole pieces are drawn instead of single characters, so that awkward neighbours such as a
// backslash before a quote turn up often. The NUL and U+FEFF are built from a QChar, and the
// four-byte UTF-8 piece becomes a surrogate pair in the QString.
const QStringList kPieces = {
    QStringLiteral("\""),
    QStringLiteral("\\"),
    QStringLiteral("/"),
    QStringLiteral("\n"),
    QStringLiteral("\r"),
    QStringLiteral("\t"),
    QStringLiteral("\x01"),
    QStringLiteral("\x1f"),
    QString(QChar(0)),
    QStringLiteral(","),
    QStringLiteral("{}[]:"),
    QStringLiteral("null"),
    QStringLiteral("a"),
    QStringLiteral("10.10.10.100"),
    QStringLiteral("激光雷达"),
    QStringLiteral("é"),
    QString(QChar(0xFEFF)),
    QStringLiteral("\u2028"),
    QString::fromUtf8("\xF0\x9F\x98\x80"),
    QStringLiteral("<b>"),
    QStringLiteral("=1+1"),
    QStringLiteral(" "),
};

QString random_text(QRandomGenerator &rng) {
    QString text;
    // The upper bound is excluded, so a text has 0 to 5 pieces and empty texts are covered too.
    for (int n = rng.bounded(6); n > 0; --n)
        text += kPieces.at(rng.bounded(kPieces.size()));
    return text;
}

int random_number(QRandomGenerator &rng) {
    // Plain int draws would almost never give 0 or a small number, so these get cases of their
    // own.
    switch (rng.bounded(4)) {
    case 0:
        return rng.bounded(65536);
    case 1:
        return 0;
    case 2:
        return -rng.bounded(1000);
    default:
        return int(rng.generate());  // anywhere in the range of int
    }
}

struct Table {
    QStringList order;
    QMap<QString, DeviceInfo> info;
};

Table random_table(QRandomGenerator &rng) {
    Table table;
    for (int n = rng.bounded(8); n > 0; --n) {
        // The suffix is the number of units so far, a single digit from 0 to 7. Two equal random
        // texts "a" therefore become "a0" and "a1".
        const QString mac = random_text(rng) + QString::number(table.order.size());  // never empty, never twice
        DeviceInfo unit{{QStringLiteral("mac"), mac}};
        for (const char *key : TEXT_KEYS)
            unit.insert(QLatin1String(key), random_text(rng));
        unit.insert(QStringLiteral("tcp_port"), random_number(rng));
        unit.insert(QStringLiteral("_order"), random_number(rng));
        table.order << mac;
        table.info.insert(mac, unit);
    }
    return table;
}

// Percent encoding keeps NULs, control characters and line ends visible in a failure message.
QString shown(const QVariant &value) { return QString::fromLatin1(value.toString().toUtf8().toPercentEncoding()); }

}  // namespace

class ScanDocumentRoundTripTest : public QObject {
    Q_OBJECT
private slots:
    void saved_units_load_back_whatever_they_hold();
};

void ScanDocumentRoundTripTest::saved_units_load_back_whatever_they_hold() {
    // The generator is made anew for each seed, so a failing seed can be run alone and gives the
    // same table.
    for (quint32 seed = 1; seed <= 200; ++seed) {
        QRandomGenerator rng(seed);
        const Table saved = random_table(rng);
        const ScanCacheContents contents = parse_scan_document(scan_document(saved.order, saved.info, SAVED));
        const QString where = QStringLiteral("seed %1").arg(seed);
        QVERIFY2(contents.error.isEmpty(), qPrintable(where + QStringLiteral(": ") + contents.error));
        QCOMPARE(contents.saved_at, QStringLiteral("2025-01-31 14:05:09"));

        Table loaded;
        const RestoreResult restored = restore_scan_units(loaded.order, loaded.info, contents.units);
        QVERIFY2(restored.duplicates.isEmpty(), qPrintable(where));
        QVERIFY2(loaded.order == saved.order, qPrintable(where));
        for (const QString &mac : saved.order) {
            const DeviceInfo &before = saved.info[mac];
            const DeviceInfo &after = loaded.info[mac];
            // Walks the saved members only, because the loaded unit has one more, _online, which
            // restoring adds.
            for (auto it = before.begin(); it != before.end(); ++it) {
                QVERIFY2(after.value(it.key()) == it.value(),
                         qPrintable(QStringLiteral("%1, %2: wrote %3, read %4")
                                        .arg(where, it.key(), shown(it.value()), shown(after.value(it.key())))));
            }
            // The saved units have no _online, so this value can only come from
            // restore_scan_units.
            QCOMPARE(after.value(QStringLiteral("_online")), QVariant(false));
        }
    }
}

// No application object is created, as the code under test is used here without files, events or
// windows.
QTEST_APPLESS_MAIN(ScanDocumentRoundTripTest)
#include "test_scan_document_round_trip.moc"
