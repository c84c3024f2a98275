// Crash-safe file replacement, shared by the ledger, the scan cache and the exports:
// content written in pieces, the stamp of the new file, the names of the temporary files
// a killed rewrite leaves, and a disk that fills part-way through a write, on a real
// small file system (a tmpfs in a private mount namespace; LEDGER_WRITER_PATH does the
// writing inside it).

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>
#include <cerrno>

#ifndef _WIN32
#include <unistd.h>
#endif

#include "records/file_stamp.h"
#include "records/safe_write.h"
#include "support/file_bytes.h"

using namespace korvane;

namespace {

// The value of "key value" lines.
QString value_of(const QStringList &lines, const QString &key) {
    for (const QString &line : lines) {
        if (line.startsWith(key + QLatin1Char(' ')))
            return line.mid(key.size() + 1);
    }
    return QString();
}

}  // namespace

class TestSafeWrite : public QObject {
    Q_OBJECT
private slots:
    void pieces_are_written_in_order_and_stamped();
    void leftover_temporary_names_data();
    void leftover_temporary_names();
    void disk_that_fills_part_way_gives_the_systems_reason();
};

void TestSafeWrite::pieces_are_written_in_order_and_stamped() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath("out.csv");
    QVERIFY(write_file_safely(path, QByteArray("old\n")).isEmpty());
    const FileStamp old_stamp = file_stamp(path);

    const QByteArray a("first,"), b(100000, 'x'), c("\r\nlast");
    FileStamp written;
    QCOMPARE(write_file_safely(path,
                               {ByteSpan{a.constData(), a.size()}, ByteSpan{b.constData(), b.size()},
                                ByteSpan{nullptr, 0}, ByteSpan{c.constData(), c.size()}},
                               &written),
             QString());
    QCOMPARE(read_bytes(path), a + b + c);
    // The stamp given back is the new file's, and the new file is another file.
    QVERIFY(written.valid);
    QCOMPARE(written, file_stamp(path));
    QCOMPARE(written.size, qint64(a.size() + b.size() + c.size()));
    QVERIFY(!written.same_file(old_stamp));
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"out.csv"});

    // A failure gives no stamp.
    QVERIFY(QDir(dir.path()).mkdir("taken"));
    QVERIFY(!write_file_safely(dir.filePath("taken"), {ByteSpan{a.constData(), a.size()}}, &written).isEmpty());
    QVERIFY(!written.valid);
}

void TestSafeWrite::leftover_temporary_names_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("leftover");
    QTest::newRow("six letters") << "mac_ledger.csv.AbCdEf" << true;
    QTest::newRow("six lower-case letters") << "mac_ledger.csv.qwerty" << true;
    QTest::newRow("a digit") << "mac_ledger.csv.AbCdE1" << false;
    QTest::newRow("five letters") << "mac_ledger.csv.AbCdE" << false;
    QTest::newRow("seven letters") << "mac_ledger.csv.AbCdEfG" << false;
    QTest::newRow("no dot") << "mac_ledger.csvAbCdEfG" << false;
    QTest::newRow("the lock") << "mac_ledger.csv.lock" << false;
    QTest::newRow("the instance lock") << "mac_ledger.csv.instance.lock" << false;
    QTest::newRow("another file's") << "scan_cache.json.AbCdEf" << false;
    QTest::newRow("the ledger itself") << "mac_ledger.csv" << false;
    QTest::newRow("a letter outside ASCII") << QStringLiteral("mac_ledger.csv.AbCdE\u00e9") << false;
}

void TestSafeWrite::leftover_temporary_names() {
    QFETCH(QString, name);
    QFETCH(bool, leftover);
    QCOMPARE(is_leftover_temporary("mac_ledger.csv", name), leftover);
}

void TestSafeWrite::disk_that_fills_part_way_gives_the_systems_reason() {
#ifdef Q_OS_LINUX
    if (geteuid() != 0)
        QSKIP("mounting a small file system needs root (unshare -m, mount -t tmpfs)");
    const QString unshare = QStandardPaths::findExecutable("unshare");
    if (unshare.isEmpty())
        QSKIP("no unshare program to make a private mount namespace");
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // 256 KiB: the ledger grows until its next version no longer fits beside it, and
    // the write of that version stops part-way.
    QProcess helper;
    helper.setProcessChannelMode(QProcess::MergedChannels);
    helper.start(unshare, {"--mount", "--propagation", "private", QStringLiteral(LEDGER_WRITER_PATH), "full-disk",
                           dir.path(), QString::number(256 * 1024)});
    QVERIFY(helper.waitForFinished(120000));
    const QStringList lines = QString::fromUtf8(helper.readAll()).split('\n', Qt::SkipEmptyParts);
    if (helper.exitCode() != 0 && lines.value(0).startsWith("unshare:"))
        QSKIP(qPrintable("no private mount namespace here: " + lines.value(0)));
    if (!value_of(lines, "mount-failed").isEmpty())
        QSKIP(qPrintable("no tmpfs could be mounted: " + value_of(lines, "mount-failed")));
    QCOMPARE(helper.exitCode(), 0);

    const QString no_space = qt_error_string(ENOSPC);
    QCOMPARE(no_space, QStringLiteral("No space left on device"));
    // The ledger: the change that did not fit fails with the system's reason, although
    // its write had gone part of the way (there was room for part of it: free blocks, or,
    // for a row appended in place, which needs no other file, the rest of the file's
    // last 4 KB block).
    const int acked = value_of(lines, "ledger-acked").toInt();
    QVERIFY2(acked > 100, qPrintable(lines.join('\n')));
    QVERIFY2(value_of(lines, "ledger-free-before-failure").toLongLong() > 0 ||
                 value_of(lines, "ledger-file-size").toLongLong() % 4096 != 0,
             qPrintable(lines.join('\n')));
    const QString ledger_error = value_of(lines, "ledger-error");
    QVERIFY2(ledger_error.endsWith(": " + no_space), qPrintable(ledger_error));
    QVERIFY2(ledger_error.contains(QDir(dir.path()).filePath("mac_ledger.csv")), qPrintable(ledger_error));
    // ... and the file holds every acknowledged row, read back whole.
    QCOMPARE(value_of(lines, "ledger-rows").toInt(), acked);
    QCOMPARE(value_of(lines, "ledger-reads").toInt(), acked);
    // Any other crash-safe write on the full disk: the same reason, the old file kept.
    QVERIFY2(value_of(lines, "other-free").toLongLong() > 0, qPrintable(lines.join('\n')));
    QCOMPARE(value_of(lines, "other-error"), no_space);
    QCOMPARE(value_of(lines, "other-kept"), QStringLiteral("1"));
    // No temporary file and no append record left behind by either failure (the change
    // lock's file lasts).
    for (const QString &line : lines) {
        if (line.startsWith("files "))
            QCOMPARE(line, QStringLiteral("files mac_ledger.csv,mac_ledger.csv.lock,scan_cache.json"));
    }
#else
    QSKIP("the small file system is made with Linux mount namespaces");
#endif
}

QTEST_GUILESS_MAIN(TestSafeWrite)
#include "test_safe_write.moc"
