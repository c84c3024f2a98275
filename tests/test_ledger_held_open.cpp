// A ledger held open by a spreadsheet on Windows: the spreadsheet opens the file without
// delete sharing, so the crash-safe replacement cannot put the new file in its place.
// Every change must then fail with the system's reason, leave the file exactly as it
// was and no temporary file behind, and work again once the file is let go.
//
// A helper program (tests/helpers/file_holder.cpp) holds the file as the spreadsheet
// does. Linux has no share modes (a file held open elsewhere can still be replaced), so
// there the test has nothing to refuse and skips.

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include "records/mac_ledger.h"
#include "support/file_bytes.h"
#include "support/waits.h"

#ifdef Q_OS_WIN
#include <windows.h>
#endif

namespace korvane {}
using namespace korvane;

#ifdef Q_OS_WIN
namespace {

// The file holder, running; lets go when destroyed.
class Holder {
public:
    Holder(const QString &path, const QString &share) {
        const QString program = QDir(QCoreApplication::applicationDirPath()).filePath("file_holder.exe");
        process_.start(program, {QDir::toNativeSeparators(path), share});
        if (process_.waitForStarted(waits::EVENT_MS) && process_.waitForReadyRead(waits::EVENT_MS))
            said_ = QString::fromLatin1(process_.readLine()).trimmed();
    }
    ~Holder() { let_go(); }
    bool holding() const { return said_ == QLatin1String("held"); }
    QString said() const { return said_; }
    void let_go() {
        if (process_.state() == QProcess::NotRunning)
            return;
        process_.write("\n");
        process_.closeWriteChannel();
        if (!process_.waitForFinished(waits::EVENT_MS))
            process_.kill();
        process_.waitForFinished(waits::EVENT_MS);
    }

private:
    QProcess process_;
    QString said_;
};

}  // namespace
#endif

class LedgerHeldOpenTest : public QObject {
    Q_OBJECT
private slots:
    void change_fails_with_the_system_reason_and_the_file_stays_data();
    void change_fails_with_the_system_reason_and_the_file_stays();
};

void LedgerHeldOpenTest::change_fails_with_the_system_reason_and_the_file_stays_data() {
    QTest::addColumn<QString>("change");
    QTest::addColumn<QString>("share");
    // A spreadsheet shares reading only; some editors share writing too. Neither shares
    // deletion, and that is what a replacement needs.
    QTest::newRow("append, spreadsheet") << "append"
                                         << "read";
    QTest::newRow("append, read and write shared") << "append"
                                                   << "readwrite";
    QTest::newRow("delete, spreadsheet") << "delete"
                                         << "read";
    QTest::newRow("clear, spreadsheet") << "clear"
                                        << "read";
}

void LedgerHeldOpenTest::change_fails_with_the_system_reason_and_the_file_stays() {
#ifndef Q_OS_WIN
    QSKIP("Linux has no share modes: a file held open elsewhere can still be replaced");
#else
    QFETCH(QString, change);
    QFETCH(QString, share);
    // A program folder such as the stations use, with spaces and Chinese characters.
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    QVERIFY(QDir(tmp.path()).mkpath(QStringLiteral("产线 工具")));
    const QString folder = QDir(tmp.path()).filePath(QStringLiteral("产线 工具"));
    const QString path = QDir(folder).filePath(QString::fromLatin1(DEFAULT_LEDGER_FILE));

    MacLedger ledger(path);
    QVERIFY(ledger.creation_error().isEmpty());
    QVERIFY(ledger.append("10.10.10.100", "02:4B:01:00:00:01", "10.10.10.201", "PN-1", "A-0001", "2.1.0", "OK"));
    QVERIFY(ledger.append("10.10.10.100", "02:4B:01:00:00:02", "10.10.10.202", "PN-1", "A-0002", "2.1.0", "OK"));
    const QByteArray before = read_bytes(path);
    const QStringList files_before = QDir(folder).entryList(QDir::Files);

    Holder holder(path, share);
    QVERIFY2(holder.holding(), qPrintable(holder.said()));

    LedgerResult result;
    if (change == QLatin1String("append"))
        result = ledger.append("10.10.10.100", "02:4B:01:00:00:03", "10.10.10.203", "PN-1", "A-0003", "2.1.0", "OK");
    else if (change == QLatin1String("delete"))
        result = ledger.delete_records({0});
    else
        result = ledger.clear_all();

    QVERIFY(!result.ok);
    // "Cannot write {path}: {the system's reason}", the path as the station shows it.
    const QString prefix = QStringLiteral("Cannot write %1: ").arg(QDir::toNativeSeparators(path));
    QVERIFY2(result.error.startsWith(prefix), qPrintable(result.error));
    const QString why = result.error.mid(prefix.size());
    const QStringList system_reasons{qt_error_string(ERROR_SHARING_VIOLATION), qt_error_string(ERROR_ACCESS_DENIED)};
    QVERIFY2(system_reasons.contains(why), qPrintable(why));

    // Nothing changed: the same bytes, and no temporary file left beside it.
    QCOMPARE(read_bytes(path), before);
    QCOMPARE(QDir(folder).entryList(QDir::Files), files_before);
    // The ledger can still be read while it is held.
    QCOMPARE(ledger.get_records().total, 2);

    // Let go: the same change now goes through.
    holder.let_go();
    if (change == QLatin1String("append")) {
        QVERIFY(ledger.append("10.10.10.100", "02:4B:01:00:00:03", "10.10.10.203", "PN-1", "A-0003", "2.1.0", "OK"));
        QCOMPARE(ledger.get_records().total, 3);
        QVERIFY(read_bytes(path).startsWith(before));
    } else if (change == QLatin1String("delete")) {
        QVERIFY(ledger.delete_records({0}));
        QCOMPARE(ledger.get_records().total, 1);
    } else {
        QVERIFY(ledger.clear_all());
        QCOMPARE(ledger.get_records().total, 0);
    }
#endif
}

QTEST_GUILESS_MAIN(LedgerHeldOpenTest)
#include "test_ledger_held_open.moc"
