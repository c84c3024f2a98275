// What a label's QR code says: the field format, the escaping of values, and the facts
// taken from a ledger row (its date without a year included).

#include <QtTest>

#include "labels/label_text.h"

using namespace korvane;

// Checks the text side of labels without drawing anything. Ledger rows go through
// label_from_record with a fixed day, then label_qr_text, and the expected text is parsed back and
// compared with the row. Escaping, damaged input and the guessing of the year are also tested on
// their own. Qt Test runs each slot once per row of the slot with the same name plus _data. The
// tests share no changing state, so their order does not matter.
class TestLabelText : public QObject {
    Q_OBJECT
private slots:
    void qr_text_format_data();
    void qr_text_format();
    void escaped_values_come_back_data();
    void escaped_values_come_back();
    void malformed_escapes_stay_as_written();
    void row_date_without_year_data();
    void row_date_without_year();
    void label_from_ledger_row();
};

namespace {

// The old address and the firmware version are fixed here and appear in no expected text, so a
// label that put either into its QR code would fail the comparison.
LedgerRecord row(const QString &time, const QString &mac, const QString &new_ip, const QString &pn, const QString &code,
                 const QString &status) {
    return LedgerRecord{{"时间", time}, {"IP", "10.10.10.100"}, {"MAC", mac},          {"新IP", new_ip},
                        {"PN", pn},     {"内部编号", code},     {"固件版本", "1.2.3"}, {"状态", status}};
}

// Ledger times carry no year, so the expected years in both tables depend on this day. Moving it
// means working them out again.
const QDate TODAY(2026, 5, 14);

}  // namespace

void TestLabelText::qr_text_format_data() {
    QTest::addColumn<LedgerRecord>("record");
    QTest::addColumn<QString>("text");
    QTest::newRow("good unit with a new address")
        << row("05-14 09:03:07", "02:4B:01:00:00:2A", "10.10.10.101", "KV-R20-202605-001", "A-0042", "OK")
        << "MAC=02:4B:01:00:00:2A;PN=KV-R20-202605-001;SN=A-0042;IP=10.10.10.101;DATE=2026-05-14";
    QTest::newRow("no new address: no IP field")
        << row("05-14 09:03:07", "02:4B:01:00:00:2A", "", "KV-R20-202605-001", "A-0042", "OK")
        << "MAC=02:4B:01:00:00:2A;PN=KV-R20-202605-001;SN=A-0042;DATE=2026-05-14";
    QTest::newRow("failed unit: status last")
        << row("05-13 18:00:00", "(unchanged)", "", "KV-R20-202605-001", "A-0043", "WRITE_FAIL")
        << "MAC=(unchanged);PN=KV-R20-202605-001;SN=A-0043;DATE=2026-05-13;ST=WRITE_FAIL";
    // A time that gives no date drops the whole DATE field instead of leaving it empty.
    QTest::newRow("unreadable time: no date")
        << row("yesterday", "02:4B:01:00:00:01", "", "P", "A-0001", "OK") << "MAC=02:4B:01:00:00:01;PN=P;SN=A-0001";
    // The percent sign has to be escaped as well, or a value that already holds something like %3B
    // would come back changed.
    QTest::newRow("separators and percent in values")
        << row("05-14 09:03:07", "02:4B:01:00:00:01", "", "=A;B=C%", "A-0001", "OK")
        << "MAC=02:4B:01:00:00:01;PN=%3DA%3BB%3DC%25;SN=A-0001;DATE=2026-05-14";
    QTest::newRow("a line break stays on one line")
        << row("05-14 09:03:07", "02:4B:01:00:00:01", "", "KV\r\nR20", "A-0001", "OK")
        << "MAC=02:4B:01:00:00:01;PN=KV%0D%0AR20;SN=A-0001;DATE=2026-05-14";
    QTest::newRow("Chinese and markup as they are")
        << row("05-14 09:03:07", "02:4B:01:00:00:01", "", "激光雷达-<b>R20</b>", "A-0001", "OK")
        << "MAC=02:4B:01:00:00:01;PN=激光雷达-<b>R20</b>;SN=A-0001;DATE=2026-05-14";
}

void TestLabelText::qr_text_format() {
    QFETCH(LedgerRecord, record);
    QFETCH(QString, text);
    const LabelModel label = label_from_record(record, TODAY);
    QCOMPARE(label_qr_text(label), text);

    // Read back, the fields are the row's values.
    const auto fields = parse_label_qr_text(text);
    // Only the first three fields have a fixed position. IP, DATE and ST come and go with the row,
    // so the full text comparison above covers them.
    QCOMPARE(fields.value(0), qMakePair(QStringLiteral("MAC"), record.value("MAC")));
    QCOMPARE(fields.value(1), qMakePair(QStringLiteral("PN"), record.value("PN")));
    QCOMPARE(fields.value(2), qMakePair(QStringLiteral("SN"), record.value("内部编号")));
}

void TestLabelText::escaped_values_come_back_data() {
    QTest::addColumn<QString>("value");
    QTest::newRow("plain") << "KV-R20-202605-001";
    QTest::newRow("empty") << "";
    QTest::newRow("leading equals") << "=HYPERLINK(\"x\")";
    QTest::newRow("separators") << ";;==;";
    // Looks escaped already: without escaping its percent signs, reading it back would turn %41
    // into A.
    QTest::newRow("percent forms") << "%41%%3B%";
    QTest::newRow("controls") << QStringLiteral("a\tb\nc\rd") + QChar(0x7F) + QChar(0x01);
    QTest::newRow("Chinese") << "科沃激光雷达控制器";
    QTest::newRow("emoji") << "🏭 R20";
}

void TestLabelText::escaped_values_come_back() {
    QFETCH(QString, value);
    const QString escaped = escape_label_value(value);
    QCOMPARE(unescape_label_value(escaped), value);
    // Runs over UTF-16 units. The halves of an emoji are far above 0x7F and pass, and an empty
    // value has nothing to check.
    for (const QChar c : escaped) {
        QVERIFY(c != QLatin1Char(';') && c != QLatin1Char('='));
        QVERIFY(c.unicode() >= 0x20 && c.unicode() != 0x7F);
    }
}

void TestLabelText::malformed_escapes_stay_as_written() {
    QCOMPARE(unescape_label_value("100%"), QStringLiteral("100%"));
    QCOMPARE(unescape_label_value("%4"), QStringLiteral("%4"));
    // ZZ is not hexadecimal and stays, while the lower-case %3d after it is still decoded.
    QCOMPARE(unescape_label_value("%ZZ%3d"), QStringLiteral("%ZZ="));
    // A part without an equals sign becomes a name with an empty value, and only the first equals
    // sign splits, so PN keeps a=b.
    const auto fields = parse_label_qr_text("MAC=1;lonely;PN=a=b");
    QCOMPARE(fields.size(), 3);
    QCOMPARE(fields.at(1), qMakePair(QStringLiteral("lonely"), QString()));
    QCOMPARE(fields.at(2), qMakePair(QStringLiteral("PN"), QStringLiteral("a=b")));
}

void TestLabelText::row_date_without_year_data() {
    QTest::addColumn<QString>("time");
    QTest::addColumn<QDate>("date");
    QTest::newRow("today") << "05-14 09:03:07" << QDate(2026, 5, 14);
    QTest::newRow("earlier this year") << "01-02 00:00:00" << QDate(2026, 1, 2);
    // A day later than today cannot have happened yet this year: 05-15 seen on 2026-05-14 becomes
    // 2025-05-15.
    QTest::newRow("tomorrow's day is last year's") << "05-15 00:00:01" << QDate(2025, 5, 15);
    QTest::newRow("new year's eve") << "12-31 23:59:59" << QDate(2025, 12, 31);
    // Neither 2026 nor 2025 has this day, so going back a single year is not enough.
    QTest::newRow("29 February: the last leap year") << "02-29 12:00:00" << QDate(2024, 2, 29);
    QTest::newRow("no such month") << "13-01 00:00:00" << QDate();
    // No year has this day, so the search for a fitting year must end with an invalid date.
    QTest::newRow("no such day") << "02-30 00:00:00" << QDate();
    QTest::newRow("a full date is not this form") << "2026-05-14 09:03:07" << QDate();
    QTest::newRow("empty") << "" << QDate();
}

void TestLabelText::row_date_without_year() {
    QFETCH(QString, time);
    QFETCH(QDate, date);
    QCOMPARE(ledger_row_date(time, TODAY), date);
}

void TestLabelText::label_from_ledger_row() {
    const LabelModel label = label_from_record(row("03-01 10:00:00", "02:4B:01:00:00:07", "10.10.10.107",
                                                   "KV-R20-202603-002", "B-0007", "VERIFY_WARN"),
                                               TODAY);
    QCOMPARE(label.mac, QStringLiteral("02:4B:01:00:00:07"));
    QCOMPARE(label.new_ip, QStringLiteral("10.10.10.107"));
    QCOMPARE(label.part_number, QStringLiteral("KV-R20-202603-002"));
    QCOMPARE(label.internal_code, QStringLiteral("B-0007"));
    QCOMPARE(label.status, QStringLiteral("VERIFY_WARN"));
    // A warning counts as not OK, just as a failure does.
    QVERIFY(!label.is_ok());
    QCOMPARE(label.date, QDate(2026, 3, 1));
    // For display each control character becomes a blank, which cannot be undone, unlike the QR
    // escaping.
    QCOMPARE(label_display_text("a\nb\tc"), QStringLiteral("a b c"));
}

// No window system is needed because nothing is drawn. A test that renders text or pictures would
// need QTEST_MAIN.
QTEST_GUILESS_MAIN(TestLabelText)
#include "test_label_text.moc"
