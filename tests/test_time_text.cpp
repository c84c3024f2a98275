// The tool's own time texts give exactly what Qt's pattern formatting gives for the same
// fields (the ledger's rows, lock holders, file names and labels kept their bytes when
// they stopped going through the locale).

#include <QtTest>

#include "protocol/time_text.h"

using namespace korvane;

class TestTimeText : public QObject {
    Q_OBJECT
private slots:
    void same_as_qt_data();
    void same_as_qt();
    void invalid_gives_nothing();
};

void TestTimeText::same_as_qt_data() {
    QTest::addColumn<QDateTime>("when");
    QTest::addColumn<QString>("pattern");
    const QDateTime morning(QDate(2026, 5, 14), QTime(9, 3, 7, 45));
    const QDateTime year_end(QDate(2026, 12, 31), QTime(23, 59, 59, 999));
    const QDateTime new_year(QDate(2027, 1, 1), QTime(0, 0, 0, 0));
    for (const QString &pattern :
         {QStringLiteral("MM-dd HH:mm:ss"), QStringLiteral("yyyy-MM-dd HH:mm:ss"), QStringLiteral("yyyyMMdd_HHmmss"),
          QStringLiteral("yyyyMMdd-HHmmss"), QStringLiteral("yyyyMM"), QStringLiteral("yyyy-MM-dd"),
          QStringLiteral("HH:mm:ss")}) {
        QTest::newRow(qPrintable(pattern + QStringLiteral(" morning"))) << morning << pattern;
        QTest::newRow(qPrintable(pattern + QStringLiteral(" year end"))) << year_end << pattern;
        QTest::newRow(qPrintable(pattern + QStringLiteral(" new year"))) << new_year << pattern;
    }
}

void TestTimeText::same_as_qt() {
    QFETCH(QDateTime, when);
    QFETCH(QString, pattern);
    const QByteArray p = pattern.toLatin1();
    QCOMPARE(time_text(when, p.constData()), when.toString(pattern));
    const bool date_fields = pattern.contains(QLatin1Char('y')) || pattern.contains(QLatin1Char('M'));
    const bool time_fields = pattern.contains(QLatin1Char('H'));
    if (!time_fields)
        QCOMPARE(time_text(when.date(), p.constData()), when.date().toString(pattern));
    if (!date_fields)
        QCOMPARE(time_text(when.time(), p.constData()), when.time().toString(pattern));
    // The ISO forms the shared ledger writes (UTC with milliseconds, local without).
    const QDateTime utc = when.toUTC();
    QCOMPARE(time_text(utc, "yyyy-MM-ddTHH:mm:ss.zzzZ"), utc.toString(Qt::ISODateWithMs));
    QCOMPARE(time_text(when, "yyyy-MM-ddTHH:mm:ss"), when.toString(Qt::ISODate));
}

void TestTimeText::invalid_gives_nothing() {
    QCOMPARE(time_text(QDateTime(), "MM-dd HH:mm:ss"), QString());
    QCOMPARE(time_text(QDate(), "yyyyMM"), QString());
    QCOMPARE(time_text(QTime(), "HH:mm:ss"), QString());
    QCOMPARE(time_text(QTime(9, 3, 7), "yyyy HH"), QString());
    QVERIFY(
        QRegularExpression(QStringLiteral("^\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d$")).match(ledger_time_now()).hasMatch());
}

QTEST_GUILESS_MAIN(TestTimeText)
#include "test_time_text.moc"
