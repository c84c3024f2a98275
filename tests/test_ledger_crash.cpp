// A process that dies while rewriting the ledger must leave the old file or the new one,
// never a part of one. This test starts itself again as a child that rewrites a large
// ledger without end, kills it at random moments, and reads the file after every kill.

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>
#include <cstdio>
#ifdef Q_OS_LINUX
#include <unistd.h>
#endif

#include "records/csv.h"
#include "records/mac_ledger.h"
#include "support/waits.h"

using namespace korvane;

namespace {

const char kChildFlag[] = "--rewrite-ledger-forever";
const int kRows = 5000;
const int kKills = 25;
// Rounds after the first kKills, only while none of those fell inside a rewrite.
const int kMaxKills = 100;
#ifdef Q_OS_LINUX
const bool kCanSeeWrites = true;  // see writing_new_version
#else
const bool kCanSeeWrites = false;
#endif

QString mac_of(int i) { return QStringLiteral("02:4B:01:%1").arg(i, 8, 10, QLatin1Char('0')); }

// The child: every append moves one existing MAC to the end, so every whole version of
// the file has exactly kRows records with the same set of MACs. It says "ready" once
// the first rewrite is done, so that the kills fall into the steady run of rewrites
// rather than into the program's start-up.
int rewrite_forever(const QString &path) {
    MacLedger ledger(path);
    for (quint64 i = 0;; ++i) {
        const int which = int(i % kRows);
        if (!ledger.append("10.10.10.100", mac_of(which), "192.168.1.7",
                           QStringLiteral("KV-R20-202605-%1").arg(i % 1000, 3, 10, QLatin1Char('0')),
                           QStringLiteral("A-%1").arg(which, 4, 10, QLatin1Char('0')), "1.0.3", "OK"))
            return 2;
        if (i == 0) {
            std::fputs("ready\n", stdout);
            std::fflush(stdout);
        }
    }
}

// Whether the process holds a file open in `dir` other than the ledger itself and its
// lock files: the new version being written (on Linux an unnamed temporary file, so
// /proc is the only place where it shows). Elsewhere we cannot tell and say no.
bool writing_new_version(qint64 pid, const QString &dir, const QString &ledger) {
#ifdef Q_OS_LINUX
    const QDir fds(QStringLiteral("/proc/%1/fd").arg(pid));
    for (const QString &fd : fds.entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)) {
        char target[4096];
        const ssize_t n = ::readlink(QFile::encodeName(fds.filePath(fd)).constData(), target, sizeof target);
        const QString text = n > 0 ? QFile::decodeName(QByteArray(target, int(n))) : QString();
        if (text.startsWith(dir + QLatin1Char('/')) && text != ledger && !text.endsWith(QLatin1String(".lock")))
            return true;
    }
#else
    Q_UNUSED(pid);
    Q_UNUSED(dir);
    Q_UNUSED(ledger);
#endif
    return false;
}

}  // namespace

class TestLedgerCrash : public QObject {
    Q_OBJECT
private slots:
    void killed_rewrites_leave_a_whole_file();
};

void TestLedgerCrash::killed_rewrites_leave_a_whole_file() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath("mac_ledger.csv");
    QList<QStringList> rows;
    for (int i = 0; i < kRows; ++i) {
        rows << QStringList{"05-14 09:03:07",
                            "10.10.10.100",
                            mac_of(i),
                            "",
                            "KV-R20-202605-001",
                            QStringLiteral("A-%1").arg(i, 4, 10, QLatin1Char('0')),
                            "1.0.3",
                            "OK"};
    }
    const QByteArray initial = csv_write(LEDGER_FIELDNAMES(), rows);
    {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        QCOMPARE(f.write(initial), qint64(initial.size()));
    }
    QSet<QString> all_macs;
    for (int i = 0; i < kRows; ++i)
        all_macs.insert(mac_of(i));

    QRandomGenerator rng(QRandomGenerator::global()->generate());
    MacLedger reader(path);
    int kills_mid_write = 0;
    int versions_seen = 0;
    QByteArray previous = initial;
    int kills = 0;
    // Random moments first. A slow build (the sanitizers) spends most of each append
    // reading, so the random moments may all miss the writes; the rounds after those
    // then wait until the child is writing before they kill it.
    for (; kills < kKills || (kCanSeeWrites && kills_mid_write == 0 && kills < kMaxKills); ++kills) {
        QProcess child;
        child.start(QCoreApplication::applicationFilePath(), {kChildFlag, path});
        QVERIFY(child.waitForStarted(waits::EVENT_MS));
        QVERIFY(child.waitForReadyRead(waits::EVENT_MS));
        // Random moments: in an optimised build most fall inside a rewrite, since the
        // child does nothing else.
        QThread::msleep(rng.bounded(0, 25));
        QCOMPARE(child.state(), QProcess::Running);
        const auto writing = [&] {
            return writing_new_version(child.processId(), QDir(dir.path()).canonicalPath(),
                                       QFileInfo(path).canonicalFilePath());
        };
        bool mid_write = writing();
        if (kills >= kKills) {
            QElapsedTimer waited;
            waited.start();
            while (!mid_write && waited.elapsed() < waits::EVENT_MS)
                mid_write = writing();
        }
        if (mid_write)
            ++kills_mid_write;
        child.kill();
        QVERIFY(child.waitForFinished(waits::EVENT_MS));

        const QByteArray bytes = [&] {
            QFile f(path);
            return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
        }();
        // The file reads whole, and is exactly what the writer makes of what was read:
        // nothing cut off at a row boundary, nothing left of another version.
        const CsvTable table = csv_read(bytes);
        QVERIFY2(table.complete, qPrintable(table.problem));
        QCOMPARE(table.rows.size(), kRows + 1);
        QCOMPARE(table.rows.first(), LEDGER_FIELDNAMES());
        QCOMPARE(bytes, csv_write(LEDGER_FIELDNAMES(), table.rows.mid(1)));
        QSet<QString> macs;
        for (const QStringList &row : table.rows.mid(1))
            macs.insert(row.value(2));
        QVERIFY(macs == all_macs);
        QCOMPARE(reader.get_records(1).total, kRows);
        if (bytes != previous)
            ++versions_seen;
        previous = bytes;
    }
    qInfo("%d kills, %d during a write, %d new versions seen", kills, kills_mid_write, versions_seen);
#ifdef Q_OS_LINUX
    QVERIFY(kills_mid_write > 0);
#endif
    QVERIFY(versions_seen > 0);
}

int main(int argc, char *argv[]) {
    if (argc == 3 && qstrcmp(argv[1], kChildFlag) == 0)
        return rewrite_forever(QString::fromLocal8Bit(argv[2]));
    QCoreApplication app(argc, argv);
    TestLedgerCrash test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_ledger_crash.moc"
