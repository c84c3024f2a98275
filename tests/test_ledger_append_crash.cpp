// A row with a new MAC is written in place at the ledger's end. A writer that dies at
// any instant of that append must leave, for whoever reads or changes the ledger next,
// the file as it was before the append or with the whole new row: never part of one.
// A part left behind is cut off, kept beside the ledger byte for byte, and reported once;
// a last row without its line end that a person saved so in an editor is not such a part.
//
// The test starts itself again as a child that appends, and
//   - kills it at random instants while it appends row after row (a few hundred times;
//     KORVANE_LEDGER_CRASH_KILLS=N for a longer run, at least 1,000 before a release),
//     every other child dying at a random byte of a row instead (below);
//   - lets the system stop it in the middle of a row's write: with a file size limit
//     just past the ledger's end, the write stops part-way and the child dies at once
//     (SIGXFSZ), leaving exactly the bytes a crash there leaves;
//   - puts in place what a power cut can leave (the record without the row, the row's
//     size without its bytes, a record cut short) with the record the tool itself writes.
// A second program that holds the change lock (LEDGER_WRITER_PATH) stands for a writer
// that is still appending: its row must be left out of what is read, not cut off.

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>
#include <cstdio>
#include <memory>

#ifdef Q_OS_UNIX
#include <csignal>
#include <sys/resource.h>
#endif

#include "records/append_intent.h"
#include "records/change_lock.h"
#include "records/csv.h"
#include "records/ledger_file.h"
#include "records/mac_ledger.h"
#include "support/file_bytes.h"

using namespace korvane;

namespace {

const char kAppendForever[] = "--append-forever";
const char kAppendCut[] = "--append-cut";
const int kDefaultKills = 200;
const QString kIp = QStringLiteral("10.10.10.100");
const QString kPn = QStringLiteral("KV-R20-202605-001");
const QString kFirmware = QStringLiteral("1.0.3");

QString mac_of(const QString &tag, int i) {
    return QStringLiteral("02:4B:%1:%2").arg(tag).arg(i, 6, 10, QLatin1Char('0'));
}

QStringList fields_of(const QString &mac, const QString &pn = kPn) {
    return {QStringLiteral("05-14 09:03:07"), kIp, mac, QString(), pn, QStringLiteral("A-0001"), kFirmware, "OK"};
}

QByteArray row_bytes(const QStringList &fields) {
    QByteArray row;
    csv_append_row(row, fields);
    return row;
}

QByteArray ledger_of(int rows, const QString &tag) {
    QList<QStringList> list;
    for (int i = 0; i < rows; ++i)
        list << fields_of(mac_of(tag, i));
    return csv_write(LEDGER_FIELDNAMES(), list);
}

void say(const QByteArray &line) {
    std::fwrite(line.constData(), 1, size_t(line.size()), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

#ifdef Q_OS_UNIX
void die_at_once(int) { std::raise(SIGKILL); }

// From now on no file may grow past `bytes` beyond the ledger's present end: the write
// that crosses it stops there, and the process dies at once.
bool stop_writes_past(const QString &path, qint64 bytes) {
    std::signal(SIGXFSZ, die_at_once);
    struct rlimit limit;
    limit.rlim_cur = rlim_t(QFileInfo(path).size() + bytes);
    limit.rlim_max = RLIM_INFINITY;
    return ::setrlimit(RLIMIT_FSIZE, &limit) == 0;
}
#endif

// The child: appends rows of new MACs without end, saying "ack MAC" once each append
// returned (the row is then on the disk). With a limit, it dies in the write that
// crosses it (see stop_writes_past).
int append_forever(const QString &path, const QString &tag, qint64 limit) {
    MacLedger ledger(path);
#ifdef Q_OS_UNIX
    if (limit > 0 && !stop_writes_past(path, limit))
        return 3;
#else
    Q_UNUSED(limit);
#endif
    say("ready");
    for (int i = 0;; ++i) {
        const QString mac = mac_of(tag, i);
        if (!ledger.append(kIp, mac, QString(), kPn, QStringLiteral("A-0001"), kFirmware, "OK"))
            return 2;
        say("ack " + mac.toUtf8());
    }
}

// The child: appends one row with a file size limit `bytes` past the ledger's end, so
// that the row's write stops after that many bytes and the process dies right there.
int append_cut(const QString &path, qint64 bytes, const QString &mac, const QString &pn) {
#ifdef Q_OS_UNIX
    MacLedger ledger(path);
    if (!stop_writes_past(path, bytes))
        return 3;
    const LedgerResult result = ledger.append(kIp, mac, QString(), pn, QStringLiteral("A-0001"), kFirmware, "OK");
    say(result.ok ? "survived" : "failed " + result.error.toUtf8());
    return 0;
#else
    Q_UNUSED(path);
    Q_UNUSED(bytes);
    Q_UNUSED(mac);
    Q_UNUSED(pn);
    return 3;
#endif
}

QStringList torn_files(const QString &dir) {
    return QDir(dir).entryList({QStringLiteral("mac_ledger.torn-*.csv")}, QDir::Files, QDir::Name);
}

// Where a writer that did not finish left its record: in the change lock's lasting file,
// or (an earlier version of the tool) in a file of its own beside the ledger.
enum class RecordAt { LockFile, OlderFile };

// Puts a record there byte for byte, as the writer's own write does (also while another
// process holds the lock).
bool put_record(const QString &ledger, const QByteArray &record, RecordAt at) {
    if (at == RecordAt::OlderFile)
        return write_bytes(AppendIntent::path_for(ledger), record);
    QFile lock(ChangeLock::path_for(ledger));
    return lock.open(QIODevice::ReadWrite) && lock.seek(ChangeLock::RECORD_OFFSET) &&
           lock.write(record) == record.size();
}

// The writer's row is whole: its record goes, as the writer's own clearing does.
bool take_record_away(const QString &ledger, RecordAt at) {
    if (at == RecordAt::OlderFile)
        return QFile::remove(AppendIntent::path_for(ledger));
    return put_record(ledger, "-", at);
}

// Who looks at the ledger first after the crash.
enum class Opener { Reader, Appender, NewInstance };

// Collects what the ledger tells the operator on its own.
struct Notices {
    QStringList heard;
    void listen(MacLedger &ledger) {
        ledger.set_notice_hook([this](const QString &notice) { heard << notice; });
    }
};

// A ledger_writer that holds the change lock, as a writer in the middle of an append.
class ChangeLockHolder {
public:
    explicit ChangeLockHolder(const QString &path) {
        process_.setProgram(QStringLiteral(LEDGER_WRITER_PATH));
        process_.setArguments({QStringLiteral("hold"), path});
        process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process_.start();
    }
    ~ChangeLockHolder() { let_go(); }
    bool holding() {
        QElapsedTimer waited;
        waited.start();
        while (!process_.canReadLine() && process_.state() != QProcess::NotRunning && waited.elapsed() < 60000)
            process_.waitForReadyRead(1000);
        return process_.canReadLine() && process_.readLine().trimmed() == "holding";
    }
    bool let_go() {
        if (process_.state() == QProcess::NotRunning)
            return true;
        process_.closeWriteChannel();
        return process_.waitForFinished(60000);
    }

private:
    QProcess process_;
};

}  // namespace

class TestLedgerAppendCrash : public QObject {
    Q_OBJECT
private slots:
    void killed_appends_leave_whole_rows();
    void a_write_stopped_part_way_is_cut_off_and_kept_data();
    void a_write_stopped_part_way_is_cut_off_and_kept();
    void what_a_power_cut_leaves_data();
    void what_a_power_cut_leaves();
    void a_row_being_appended_is_not_read_nor_cut_data();
    void a_row_being_appended_is_not_read_nor_cut();
    void an_editors_last_row_without_line_end_stays_data();
    void an_editors_last_row_without_line_end_stays();
};

void TestLedgerAppendCrash::killed_appends_leave_whole_rows() {
    const int kills = qEnvironmentVariableIsSet("KORVANE_LEDGER_CRASH_KILLS")
                          ? qEnvironmentVariableIntValue("KORVANE_LEDGER_CRASH_KILLS")
                          : kDefaultKills;
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath("mac_ledger.csv");
    QVERIFY(write_bytes(path, ledger_of(50, "START")));
    QSet<QString> acknowledged;
    for (int i = 0; i < 50; ++i)
        acknowledged.insert(mac_of("START", i));

    QRandomGenerator rng(QRandomGenerator::global()->generate());
    auto reader = std::make_unique<MacLedger>(path);
    Notices notices;
    notices.listen(*reader);
    int torn_seen = 0;
    int torn_told = 0;
    int unacknowledged_rows = 0;
    for (int kill = 0; kill < kills; ++kill) {
        const QString tag = QStringLiteral("K%1").arg(kill, 5, 10, QLatin1Char('0'));
        // Every other child instead dies at a random byte of a later row's write, where
        // the file reaches a size limit: a kill there leaves part of a row.
#ifdef Q_OS_UNIX
        const int limit = kill % 2 ? rng.bounded(1, 20 * 100) : 0;
#else
        const int limit = 0;
#endif
        QProcess child;
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child.start(QCoreApplication::applicationFilePath(), {kAppendForever, path, tag, QString::number(limit)});
        QVERIFY2(child.waitForStarted(60000),
                 qPrintable(QStringLiteral("stop %1: %2").arg(kill).arg(child.errorString())));
        QElapsedTimer waited;
        waited.start();
        while (!child.canReadLine() && waited.elapsed() < 60000)
            QVERIFY2(child.waitForReadyRead(60000) || child.canReadLine(), "the child never said it was ready");
        QCOMPARE(child.readLine().trimmed(), QByteArray("ready"));
        if (limit == 0) {
            // A random instant in its run of appends (each a few flushes long).
            QThread::usleep(rng.bounded(0, 20000));
            QCOMPARE(child.state(), QProcess::Running);
            child.kill();
        }
        QVERIFY(child.waitForFinished(60000));
        while (child.canReadLine()) {
            const QByteArray line = child.readLine().trimmed();
            if (line.startsWith("ack "))
                acknowledged.insert(QString::fromUtf8(line.mid(4)));
        }

        // What the kill left, before anyone looks: whole rows, then perhaps part of one.
        const QByteArray left = read_bytes(path);
        const QByteArray torn = left.mid(left.lastIndexOf("\r\n") + 2);
        const QStringList torn_before = torn_files(dir.path());
        const QString parent_mac = mac_of(QStringLiteral("P") + tag, 0);
        switch (Opener(kill % 3)) {
        case Opener::Reader:
            reader->get_records(1);
            break;
        case Opener::Appender: {
            const LedgerResult r = reader->append(kIp, parent_mac, QString(), kPn, QStringLiteral("A-0001"), kFirmware,
                                                  "OK");
            QVERIFY2(r.ok, qPrintable(r.error));
            acknowledged.insert(parent_mac);
        } break;
        case Opener::NewInstance: {
            MacLedger fresh(path);
            fresh.get_records(1);
        } break;
        }

        // Every row read is whole and acknowledged rows are there once each; at most the
        // one row the child wrote but was killed before saying so is there besides.
        const LedgerPage page = reader->get_records(1 << 30);
        QVERIFY2(page.complete, qPrintable(page.problem));
        QSet<QString> in_file;
        for (const LedgerRecord &record : page.records) {
            QCOMPARE(record.value("IP"), kIp);
            QCOMPARE(record.value("固件版本"), kFirmware);
            QCOMPARE(record.value("状态"), QStringLiteral("OK"));
            const QString mac = record.value("MAC");
            QVERIFY2(!in_file.contains(mac), qPrintable(mac));
            in_file.insert(mac);
        }
        for (const QString &mac : acknowledged)
            QVERIFY2(in_file.contains(mac), qPrintable(mac));
        const int extra = in_file.size() - acknowledged.size();
        QVERIFY2(extra >= unacknowledged_rows && extra <= unacknowledged_rows + 1, qPrintable(QString::number(extra)));
        unacknowledged_rows = extra;

        // The file is exactly what a rewrite of those records would write.
        const QByteArray bytes = read_bytes(path);
        const CsvTable table = csv_read(bytes);
        QVERIFY2(table.complete, qPrintable(table.problem));
        QCOMPARE(bytes, csv_write(LEDGER_FIELDNAMES(), table.rows.mid(1)));

        // A part of a row is kept aside as it was, once; nothing else is.
        const QStringList torn_after = torn_files(dir.path());
        if (torn.isEmpty()) {
            QCOMPARE(torn_after, torn_before);
        } else {
            ++torn_seen;
            // Told by the object that found it (the one read here, unless a new one did).
            if (Opener(kill % 3) != Opener::NewInstance)
                QCOMPARE(notices.heard.size(), ++torn_told);
            QCOMPARE(torn_after.size(), torn_before.size() + 1);
            QString kept;
            for (const QString &name : torn_after) {
                if (!torn_before.contains(name))
                    kept = name;
            }
            QCOMPARE(read_bytes(dir.filePath(kept)), torn);
            QVERIFY(bytes.startsWith(left.left(left.size() - torn.size())));
        }
    }
    qInfo(
        "%d children stopped (half of them at a random byte of a row), %d left part of a row, "
        "%d rows written but not acknowledged",
        kills, torn_seen, unacknowledged_rows);
}

void TestLedgerAppendCrash::a_write_stopped_part_way_is_cut_off_and_kept_data() {
    QTest::addColumn<QString>("pn");
    // Of the row written before the write stops: from its start, from its end (below 0),
    // or (0) up to the line break inside its quoted field.
    QTest::addColumn<int>("bytes");
    QTest::addColumn<int>("opener");
    const QString plain = kPn;
    const QString broken = QStringLiteral("KV\r\nR20");
    QTest::newRow("first byte, read first") << plain << 1 << int(Opener::Reader);
    QTest::newRow("inside the MAC, appended to first") << plain << 30 << int(Opener::Appender);
    QTest::newRow("all but the line end, a new window first") << plain << -2 << int(Opener::NewInstance);
    QTest::newRow("between CR and LF, read first") << plain << -1 << int(Opener::Reader);
    QTest::newRow("between CR and LF, appended to first") << plain << -1 << int(Opener::Appender);
    // The bytes end in CR LF, but inside the quotes: the row is still open.
    QTest::newRow("after a line break inside quotes, read first") << broken << 0 << int(Opener::Reader);
    QTest::newRow("after a line break inside quotes, a new window first") << broken << 0 << int(Opener::NewInstance);
}

void TestLedgerAppendCrash::a_write_stopped_part_way_is_cut_off_and_kept() {
#ifndef Q_OS_UNIX
    QSKIP("no file size limit on this platform");
#else
    QFETCH(QString, pn);
    QFETCH(int, bytes);
    QFETCH(int, opener);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath("mac_ledger.csv");
    const QByteArray before = ledger_of(30, "BASE");
    QVERIFY(write_bytes(path, before));
    const QString mac = mac_of("CUT", 1);
    // The row the child will write, but for its time (which has the same length).
    const QByteArray row = row_bytes(fields_of(mac, pn));
    const int cut = bytes > 0 ? bytes : bytes < 0 ? row.size() + bytes : row.indexOf("KV\r\n") + 4;
    QVERIFY(cut > 0 && cut < row.size());
    // Who reads or appends first was there before the crash (a window open all along);
    // a new window opens after it.
    Notices notices;
    std::unique_ptr<MacLedger> ledger;
    if (Opener(opener) != Opener::NewInstance) {
        ledger = std::make_unique<MacLedger>(path);
        notices.listen(*ledger);
        QCOMPARE(ledger->get_records().total, 30);
    }

    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationFilePath(), {kAppendCut, path, QString::number(cut), mac, pn});
    QVERIFY(child.waitForFinished(60000));
    QCOMPARE(child.exitStatus(), QProcess::CrashExit);  // died in the write, said nothing
    const QByteArray left = read_bytes(path);
    QCOMPARE(left.size(), before.size() + cut);
    QVERIFY(left.startsWith(before));
    const QByteArray torn = left.mid(before.size());
    QCOMPARE(torn.mid(14), row.left(cut).mid(14));  // the row's bytes (its time aside)
    // Its record is in the change lock's file; none beside the ledger.
    QVERIFY(append_intent_exists(path));
    QVERIFY(!QFile::exists(AppendIntent::path_for(path)));

    switch (Opener(opener)) {
    case Opener::Reader: {
        // Nothing of the cut row is read.
        const LedgerPage page = ledger->get_records(1 << 30);
        QVERIFY(page.complete);
        QCOMPARE(page.total, 30);
        QCOMPARE(page.records.last().value("MAC"), mac_of("BASE", 29));
    } break;
    case Opener::Appender:
        QVERIFY(ledger->append(kIp, mac_of("NEXT", 1), QString(), kPn, QStringLiteral("A-0002"), kFirmware, "OK"));
        break;
    case Opener::NewInstance:
        ledger = std::make_unique<MacLedger>(path);
        notices.listen(*ledger);
        break;
    }

    // Cut off before anything read or appended, kept as it was, said once.
    const QStringList kept = torn_files(dir.path());
    QCOMPARE(kept.size(), 1);
    QVERIFY(QRegularExpression("^mac_ledger\\.torn-\\d{8}_\\d{6}\\.csv$").match(kept.first()).hasMatch());
    QCOMPARE(read_bytes(dir.filePath(kept.first())), torn);
    QCOMPARE(notices.heard.size(), 1);
    QVERIFY2(notices.heard.first().contains(QDir::toNativeSeparators(dir.filePath(kept.first()))),
             qPrintable(notices.heard.first()));
    QVERIFY(notices.heard.first().contains(QDir::toNativeSeparators(path)));
    QVERIFY(!append_intent_exists(path));
    QVERIFY(!QFile::exists(AppendIntent::path_for(path)));
    {
        // The change lock's lasting file, free again.
        ChangeLock change(ChangeLock::path_for(path));
        QVERIFY2(change.acquire(std::chrono::milliseconds(0)), qPrintable(change.error()));
    }

    const QByteArray now = read_bytes(path);
    QVERIFY(now.startsWith(before));
    if (Opener(opener) == Opener::Appender) {
        QVERIFY(now.mid(before.size())
                    .mid(14)
                    .startsWith(row_bytes(fields_of(mac_of("NEXT", 1))).mid(14, 30)));  // right after the old last row
    } else {
        QCOMPARE(now, before);
        // And the next row goes right after the old last one.
        QVERIFY(ledger->append(kIp, mac_of("NEXT", 1), QString(), kPn, QStringLiteral("A-0002"), kFirmware, "OK"));
    }
    const QByteArray after = read_bytes(path);
    const CsvTable table = csv_read(after);
    QVERIFY(table.complete);
    QCOMPARE(table.rows.size(), 1 + 31);
    QCOMPARE(after, csv_write(LEDGER_FIELDNAMES(), table.rows.mid(1)));
    QCOMPARE(table.rows.last().value(2), mac_of("NEXT", 1));
    QCOMPARE(ledger->get_records(1).total, 31);
    // Said once: later reads and changes find nothing more to say.
    QVERIFY(ledger->append(kIp, mac_of("NEXT", 2), QString(), kPn, QStringLiteral("A-0003"), kFirmware, "OK"));
    QCOMPARE(notices.heard.size(), 1);
    QCOMPARE(torn_files(dir.path()).size(), 1);
#endif
}

// Records left as a writer leaves them when it stops between two steps of an append, or
// as a power cut leaves them (a record, or a size, whose bytes never reached the disk).
void TestLedgerAppendCrash::what_a_power_cut_leaves_data() {
    QTest::addColumn<QByteArray>("tail");     // the ledger's bytes after the rows it had
    QTest::addColumn<QByteArray>("record");   // the record beside it (empty: none)
    QTest::addColumn<bool>("row_stays");      // the tail is a whole row, and stays
    QTest::addColumn<bool>("torn");           // the tail is cut off and kept
    QTest::addColumn<int>("at");              // where the record is (RecordAt)
    QTest::addColumn<QByteArray>("earlier");  // in the lock file, behind it: an earlier record
    const QByteArray base = ledger_of(5, "BASE");
    const QByteArray row = row_bytes(fields_of(mac_of("LOST", 1)));
    AppendIntent intent;
    intent.offset = base.size();
    intent.before = base.right(AppendIntent::BEFORE_BYTES);
    intent.row = row;
    const QByteArray record = intent.encode();
    for (const RecordAt at : {RecordAt::LockFile, RecordAt::OlderFile}) {
        const char *where = at == RecordAt::LockFile ? "" : " (an earlier version's record file)";
        const auto row_name_of = [&](const char *name) { return (QByteArray(name) + where); };
        QTest::newRow(row_name_of("record flushed, no byte of the row").constData())
            << QByteArray() << record << false << false << int(at) << QByteArray();
        QTest::newRow(row_name_of("the whole row, its record not yet gone").constData())
            << row << record << true << false << int(at) << QByteArray();
        QTest::newRow(row_name_of("part of the row").constData())
            << row.left(40) << record << false << true << int(at) << QByteArray();
        QTest::newRow(row_name_of("the row's size, its bytes never written").constData())
            << QByteArray(row.size(), '\0') << record << false << true << int(at) << QByteArray();
        QTest::newRow(row_name_of("a record cut short: its row never begun").constData())
            << QByteArray() << record.left(record.size() - 3) << false << false << int(at) << QByteArray();
        AppendIntent stale = intent;
        stale.before = QByteArray(AppendIntent::BEFORE_BYTES, 'x');
        // Another program replaced the file since: the record is not about this file, and a
        // last row without a line end is that program's own.
        QTest::newRow(row_name_of("a record about another version of the file").constData())
            << row.left(row.size() - 2) << stale.encode() << true << false << int(at) << QByteArray();
    }
    // What is left behind a record in the lock file from an earlier, longer one (cleared
    // once its row was whole) is no part of it.
    AppendIntent longer = intent;
    longer.offset -= 100;
    longer.row = row + row;
    const QByteArray earlier = "-" + longer.encode().mid(1);
    QTest::newRow("part of the row, over a longer earlier record")
        << row.left(40) << record << false << true << int(RecordAt::LockFile) << earlier;
    QTest::newRow("the whole row, over a longer earlier record")
        << row << record << true << false << int(RecordAt::LockFile) << earlier;
    QTest::newRow("a record cut short over a longer earlier record")
        << QByteArray() << record.left(record.size() - 3) << false << false << int(RecordAt::LockFile) << earlier;
}

void TestLedgerAppendCrash::what_a_power_cut_leaves() {
    QFETCH(QByteArray, tail);
    QFETCH(QByteArray, record);
    QFETCH(bool, row_stays);
    QFETCH(bool, torn);
    QFETCH(int, at);
    QFETCH(QByteArray, earlier);
    const QByteArray base = ledger_of(5, "BASE");
    for (const Opener opener : {Opener::Reader, Opener::Appender, Opener::NewInstance}) {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString path = dir.filePath("mac_ledger.csv");
        QVERIFY(write_bytes(path, base));
        // A window open all along reads or appends first, or a new one opens.
        std::unique_ptr<MacLedger> open_before;
        if (opener != Opener::NewInstance) {
            open_before = std::make_unique<MacLedger>(path);
            QCOMPARE(open_before->get_records().total, 5);
        }
        QVERIFY(write_bytes(path, base + tail));
        if (!earlier.isEmpty())
            QVERIFY(put_record(path, earlier, RecordAt(at)));
        if (!record.isEmpty())
            QVERIFY(put_record(path, record, RecordAt(at)));

        Notices notices;
        std::unique_ptr<MacLedger> opened_after = open_before ? nullptr : std::make_unique<MacLedger>(path);
        MacLedger &ledger = open_before ? *open_before : *opened_after;
        notices.listen(ledger);
        const int records_before = row_stays ? 6 : 5;
        if (opener == Opener::Appender)
            QVERIFY(ledger.append(kIp, mac_of("NEXT", 1), QString(), kPn, QStringLiteral("A-0002"), kFirmware, "OK"));
        const LedgerPage page = ledger.get_records(1 << 30);
        QVERIFY2(page.complete, qPrintable(page.problem));
        QCOMPARE(page.total, records_before + (opener == Opener::Appender ? 1 : 0));
        for (const LedgerRecord &r : page.records)
            QCOMPARE(r.value("状态"), QStringLiteral("OK"));
        if (row_stays)
            QVERIFY(page.records.at(5).value("MAC").startsWith("02:4B:LOST:"));

        const QStringList kept = torn_files(dir.path());
        QCOMPARE(kept.size(), torn ? 1 : 0);
        QCOMPARE(notices.heard.size(), torn ? 1 : 0);
        if (torn)
            QCOMPARE(read_bytes(dir.filePath(kept.first())), tail);
        const QByteArray now = read_bytes(path);
        if (torn || tail.isEmpty())
            QVERIFY(now.startsWith(base));
        else
            QVERIFY(now.startsWith(base + tail.left(tail.size() - 2)));  // the row stays, whole
        if (opener != Opener::Appender)
            QVERIFY(ledger.append(kIp, mac_of("NEXT", 1), QString(), kPn, QStringLiteral("A-0002"), kFirmware, "OK"));
        // After a change the record is resolved, and the file is all whole rows.
        QVERIFY(!append_intent_exists(path));
        QVERIFY(!QFile::exists(AppendIntent::path_for(path)));
        const QByteArray after = read_bytes(path);
        const CsvTable table = csv_read(after);
        QVERIFY(table.complete);
        QCOMPARE(table.rows.size(), 1 + records_before + 1);
        QCOMPARE(after, csv_write(LEDGER_FIELDNAMES(), table.rows.mid(1)));
        QCOMPARE(notices.heard.size(), torn ? 1 : 0);
    }
}

void TestLedgerAppendCrash::a_row_being_appended_is_not_read_nor_cut_data() {
    QTest::addColumn<int>("at");
    QTest::newRow("its record in the lock file") << int(RecordAt::LockFile);
    QTest::newRow("an earlier version's record file") << int(RecordAt::OlderFile);
}

void TestLedgerAppendCrash::a_row_being_appended_is_not_read_nor_cut() {
    QFETCH(int, at);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath("mac_ledger.csv");
    const QByteArray base = ledger_of(5, "BASE");
    QVERIFY(write_bytes(path, base));
    MacLedger ledger(path);
    QCOMPARE(ledger.get_records().total, 5);

    // Another program is in the middle of its append: it holds the change lock, its
    // record is written and part of its row.
    ChangeLockHolder writer(path);
    QVERIFY(writer.holding());
    const QByteArray row = row_bytes(fields_of(mac_of("BUSY", 1)));
    AppendIntent intent;
    intent.offset = base.size();
    intent.before = base.right(AppendIntent::BEFORE_BYTES);
    intent.row = row;
    QVERIFY(put_record(path, intent.encode(), RecordAt(at)));
    QVERIFY(write_bytes(path, base + row.left(50)));

    // Read as it was before that row; nothing is cut off under the writer's feet.
    const LedgerPage page = ledger.get_records();
    QVERIFY(page.complete);
    QCOMPARE(page.total, 5);
    QCOMPARE(ledger.get_all_sns(), QList<int>{1});
    QCOMPARE(read_bytes(path), base + row.left(50));
    QVERIFY(torn_files(dir.path()).isEmpty());

    // Its row done, the writer lets go: the row is read.
    QVERIFY(write_bytes(path, base + row));
    QVERIFY(take_record_away(path, RecordAt(at)));
    QVERIFY(writer.let_go());
    QCOMPARE(ledger.get_records().total, 6);
    QCOMPARE(ledger.get_records(1).records.first().value("MAC"), mac_of("BUSY", 1));
}

void TestLedgerAppendCrash::an_editors_last_row_without_line_end_stays_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("records");
    const QByteArray tool = ledger_of(3, "EDIT");
    QTest::newRow("no line end after the last row") << tool.left(tool.size() - 2) << 3;
    QTest::newRow("LF line ends, none after the last row")
        << QByteArray(tool).replace("\r\n", "\n").left(tool.size() - 4) << 3;
    QTest::newRow("a CR alone after the last row") << tool.left(tool.size() - 1) << 3;
    QTest::newRow("a quoted last field, no line end") << tool + "05-14 09:03:07,1,M9,,\"P,N\",A-0009,1.0,OK" << 4;
}

void TestLedgerAppendCrash::an_editors_last_row_without_line_end_stays() {
    QFETCH(QByteArray, bytes);
    QFETCH(int, records);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath("mac_ledger.csv");
    QVERIFY(write_bytes(path, bytes));
    MacLedger ledger(path);
    const LedgerPage page = ledger.get_records();
    QVERIFY(page.complete);
    QCOMPARE(page.total, records);
    const LedgerRecord last = page.records.last();
    QCOMPARE(last.value("状态"), QStringLiteral("OK"));

    QVERIFY(ledger.append(kIp, mac_of("NEXT", 1), QString(), kPn, QStringLiteral("A-0002"), kFirmware, "OK"));
    const QList<LedgerRecord> all = ledger._read_all();
    QCOMPARE(all.size(), records + 1);
    QCOMPARE(all.at(records - 1), last);
    QVERIFY(torn_files(dir.path()).isEmpty());
    const QByteArray after = read_bytes(path);
    const CsvTable table = csv_read(after);
    QCOMPARE(after, csv_write(LEDGER_FIELDNAMES(), table.rows.mid(1)));
}

int main(int argc, char *argv[]) {
    if (argc == 5 && qstrcmp(argv[1], kAppendForever) == 0)
        return append_forever(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]),
                              QByteArray(argv[4]).toLongLong());
    if (argc == 6 && qstrcmp(argv[1], kAppendCut) == 0)
        return append_cut(QString::fromLocal8Bit(argv[2]), QByteArray(argv[3]).toLongLong(),
                          QString::fromLocal8Bit(argv[4]), QString::fromLocal8Bit(argv[5]));
    QCoreApplication app(argc, argv);
    TestLedgerAppendCrash test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_ledger_append_crash.moc"
