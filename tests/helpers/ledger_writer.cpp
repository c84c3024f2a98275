// Another process on the same ledger, as the ledger tests need one. It reports what it
// did on stdout, one line per event, flushed at once.
//
//   ledger_writer append LEDGER COUNT TAG   waits for a line on stdin, then appends COUNT
//                                          rows of its own MACs; "ack MAC" for each row
//                                          acknowledged, "fail MAC reason" otherwise
//   ledger_writer hold LEDGER               a running tool in the middle of a change: holds
//                                          the instance lock and the change lock, says
//                                          "holding", and lets go when stdin ends
//   ledger_writer run LEDGER                a running tool between changes: holds the
//                                          instance lock only, says "running", ends with stdin
//   ledger_writer threads LEDGER WRITERS ROWS TAG [delete|clear]
//                                          a fresh process that has formatted nothing:
//                                          WRITERS threads append ROWS rows each (MACs of
//                                          their own) and a reader reads, all started at
//                                          once on one ledger object; "delete" adds a
//                                          thread that appends rows and deletes every
//                                          second one again, "clear" one that clears the
//                                          ledger while the writers start. Says "ack MAC"
//                                          per row acknowledged ("ack-kept MAC" for a row
//                                          appended after the last clear, which must stay),
//                                          "deleted MAC", "fail MAC reason",
//                                          "read-fault what", and "done" at the end
//   ledger_writer look LEDGER               another window on the folder, looking at the
//                                          ledger as before each unit until stdin ends:
//                                          says "looking", "refused problem" for each look
//                                          that did not find it ready, "looked N" at the end
//   ledger_writer full-disk DIR BYTES       (as root, inside its own mount namespace)
//                                          mounts a tmpfs of BYTES at DIR, fills it with
//                                          ledger rows and other crash-safe writes until
//                                          they fail, and reports what failed and why

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QMutex>
#include <QMutexLocker>
#include <QStorageInfo>
#include <atomic>
#include <cstdio>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#ifdef Q_OS_LINUX
#include <sys/mount.h>
#endif

#include "records/csv.h"
#include "records/change_lock.h"
#include "records/ledger_readiness.h"
#include "records/mac_ledger.h"
#include "records/safe_write.h"

namespace korvane {
namespace {

void say(const QString &line) {
    const QByteArray bytes = line.toUtf8() + '\n';
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
    std::fflush(stdout);
}

void wait_for_stdin() {
    std::string line;
    std::getline(std::cin, line);
}

QString mac_of(const QString &tag, int i) {
    return QStringLiteral("02:4B:%1:%2").arg(tag).arg(i, 6, 10, QLatin1Char('0'));
}

int append_rows(const QString &ledger_path, int count, const QString &tag) {
    MacLedger ledger(ledger_path);
    say(QStringLiteral("ready"));
    wait_for_stdin();  // so that every writer starts at once
    for (int i = 1; i <= count; ++i) {
        const QString mac = mac_of(tag, i);
        const LedgerResult result = ledger.append(QStringLiteral("10.10.10.100"), mac, QString(),
                                                  QStringLiteral("KV-R20-202605-001"),
                                                  QStringLiteral("%1-%2").arg(tag).arg(i, 4, 10, QLatin1Char('0')),
                                                  QStringLiteral("1.0.3"), QStringLiteral("OK"));
        say(result.ok ? QStringLiteral("ack %1").arg(mac) : QStringLiteral("fail %1 %2").arg(mac, result.error));
    }
    say(QStringLiteral("done"));
    return 0;
}

// Two upper-case hex digits, by hand: nothing here may format through Qt's locale or
// calendar before the threads start, or the race this mode is for is gone.
QString hex2(int value) {
    static const char digits[] = "0123456789ABCDEF";
    return QString(QLatin1Char(digits[(value >> 4) & 15])) + QLatin1Char(digits[value & 15]);
}

QString thread_mac(const QString &tag, int thread, int i) {
    return QStringLiteral("02:") + tag + QLatin1Char(':') + hex2(thread) + QLatin1Char(':') + hex2(i >> 8) +
           QLatin1Char(':') + hex2(i & 255);
}

// A row time as the ledger writes it: two digits, "-", two digits, a blank, then
// hours, minutes and seconds of two digits each.
bool ledger_time_form(const QString &t) {
    static const char form[] = "00-00 00:00:00";
    if (t.size() != int(sizeof form) - 1)
        return false;
    for (int i = 0; i < t.size(); ++i) {
        const bool digit = t.at(i) >= QLatin1Char('0') && t.at(i) <= QLatin1Char('9');
        if (form[i] == '0' ? !digit : t.at(i) != QLatin1Char(form[i]))
            return false;
    }
    return true;
}

int append_in_threads(const QString &ledger_path, int writers, int rows, const QString &tag, const QString &extra) {
    MacLedger ledger(ledger_path);
    QMutex out_lock;
    const auto out = [&](const QString &line) {
        QMutexLocker lock(&out_lock);
        say(line);
    };
    std::atomic<bool> go{false};
    std::atomic<int> writers_left{writers};
    std::atomic<bool> clears_done{extra != QLatin1String("clear")};
    const auto wait_for_go = [&] {
        while (!go.load())
            std::this_thread::yield();
    };
    const auto append = [&](const QString &mac, int i) {
        return ledger.append(QStringLiteral("10.10.10.100"), mac, QStringLiteral("10.10.10.101"),
                             QStringLiteral("KV-R20-202605-001"), tag + QLatin1Char('-') + QString::number(i),
                             QStringLiteral("1.0.3"), QStringLiteral("OK"));
    };

    std::vector<std::thread> threads;
    for (int w = 1; w <= writers; ++w) {
        threads.emplace_back([&, w] {
            wait_for_go();
            for (int i = 1; i <= rows; ++i) {
                const QString mac = thread_mac(tag, w, i);
                const bool must_stay = clears_done.load();
                const LedgerResult result = append(mac, i);
                out(result.ok ? (must_stay ? QStringLiteral("ack-kept ") : QStringLiteral("ack ")) + mac
                              : QStringLiteral("fail ") + mac + QLatin1Char(' ') + result.error);
            }
            writers_left.fetch_sub(1);
        });
    }
    threads.emplace_back([&] {
        wait_for_go();
        while (writers_left.load() > 0) {
            const LedgerPage page = ledger.get_records(50);
            if (!page.complete)
                out(QStringLiteral("read-fault incomplete: ") + page.problem);
            for (const LedgerRecord &r : page.records) {
                if (!ledger_time_form(r.value(QStringLiteral("时间"))))
                    out(QStringLiteral("read-fault time '") + r.value(QStringLiteral("时间")) +
                        QStringLiteral("' of ") + r.value(QStringLiteral("MAC")));
            }
        }
    });
    if (extra == QLatin1String("delete")) {
        // Rows of its own, every second one deleted again as the Ledger tab deletes: the
        // record it was shown, wherever the others' rows have moved it since.
        threads.emplace_back([&] {
            wait_for_go();
            for (int i = 1; i <= rows; ++i) {
                const QString mac = thread_mac(tag, 0xDE, i);
                const LedgerResult added = append(mac, i);
                if (!added) {
                    out(QStringLiteral("fail ") + mac + QLatin1Char(' ') + added.error);
                    continue;
                }
                out(QStringLiteral("ack ") + mac);
                if (i % 2)
                    continue;
                for (int attempt = 0; attempt < 1000; ++attempt) {
                    const LedgerPage page = ledger.get_records(1 << 20);
                    QMap<int, LedgerRecord> shown;
                    for (int at = 0; at < page.records.size(); ++at) {
                        if (page.records.at(at).value(QStringLiteral("MAC")) == mac)
                            shown.insert(page.total - page.records.size() + at, page.records.at(at));
                    }
                    const LedgerResult gone = ledger.delete_shown_records(shown);
                    if (gone) {
                        out(QStringLiteral("deleted ") + mac);
                        break;
                    }
                    if (!gone.conflict) {
                        out(QStringLiteral("fail ") + mac + QStringLiteral(" delete: ") + gone.error);
                        break;
                    }
                }
            }
        });
    } else if (extra == QLatin1String("clear")) {
        threads.emplace_back([&] {
            wait_for_go();
            for (int i = 0; i < 5; ++i) {
                const LedgerResult cleared = ledger.clear_all();
                if (!cleared)
                    out(QStringLiteral("fail clear ") + cleared.error);
                std::this_thread::yield();
            }
            clears_done.store(true);
        });
    }
    say(QStringLiteral("ready"));
    go.store(true);
    for (std::thread &t : threads)
        t.join();
    say(QStringLiteral("done"));
    return 0;
}

int look(const QString &ledger_path) {
    MacLedger ledger(ledger_path);
    std::atomic<bool> stop{false};
    std::thread input([&stop] {
        wait_for_stdin();
        stop.store(true);
    });
    say(QStringLiteral("looking"));
    int looks = 0;
    while (!stop.load()) {
        const LedgerReadiness ready = check_ledger_ready(ledger);
        ++looks;
        if (!ready)
            say(QStringLiteral("refused ") + ready.problem);
    }
    input.join();
    say(QStringLiteral("looked %1").arg(looks));
    return 0;
}

int hold(const QString &ledger_path, bool mid_change) {
    MacLedger ledger(ledger_path);
    ChangeLock change(ChangeLock::path_for(ledger_path));
    if (mid_change && !change.acquire()) {
        say(QStringLiteral("fail %1").arg(change.error()));
        return 1;
    }
    say(mid_change ? QStringLiteral("holding") : QStringLiteral("running"));
    wait_for_stdin();
    return 0;
}

// Everything the test needs to know is said on stdout: the mount exists only in this
// process's namespace.
int fill_disk(const QString &dir, qint64 bytes) {
#ifdef Q_OS_LINUX
    const QByteArray options = "size=" + QByteArray::number(bytes);
    if (::mount("tmpfs", QFile::encodeName(dir).constData(), "tmpfs", 0, options.constData()) != 0) {
        say(QStringLiteral("mount-failed %1").arg(qt_error_string(errno)));
        return 0;
    }
    const QString ledger_path = QDir(dir).filePath(QStringLiteral("mac_ledger.csv"));
    const QString other = QDir(dir).filePath(QStringLiteral("scan_cache.json"));
    const QByteArray other_before("{\"devices\": []}\n");
    if (!write_file_safely(other, other_before).isEmpty())
        return 1;
    {
        MacLedger ledger(ledger_path);
        int acked = 0;
        LedgerResult result;
        qint64 free_before = 0;
        for (int i = 1; i <= 100000; ++i) {
            free_before = QStorageInfo(dir).bytesAvailable();
            result = ledger.append(QStringLiteral("10.10.10.100"), mac_of(QStringLiteral("FD"), i), QString(),
                                   QStringLiteral("KV-R20-202605-001"),
                                   QStringLiteral("A-%1").arg(i, 4, 10, QLatin1Char('0')), QStringLiteral("1.0.3"));
            if (!result.ok)
                break;
            ++acked;
        }
        const QByteArray now = [&] {
            QFile f(ledger_path);
            return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
        }();
        const CsvTable table = csv_read(now);
        say(QStringLiteral("ledger-acked %1").arg(acked));
        say(QStringLiteral("ledger-file-size %1").arg(now.size()));
        say(QStringLiteral("ledger-free-before-failure %1").arg(free_before));
        say(QStringLiteral("ledger-error %1").arg(result.error));
        say(QStringLiteral("ledger-rows %1").arg(table.complete ? table.rows.size() - 1 : -1));
        // What the tool sees of it, read afresh by another ledger object.
        say(QStringLiteral("ledger-reads %1").arg(MacLedger(ledger_path).get_records(1).total));
    }
    say(QStringLiteral("files %1").arg(QDir(dir).entryList(QDir::Files | QDir::Hidden).join(QLatin1Char(','))));

    // Any other crash-safe write (scan cache, exports) on the full disk, over a file
    // that was there before.
    const qint64 free_now = QStorageInfo(dir).bytesAvailable();
    say(QStringLiteral("other-free %1").arg(free_now));
    say(QStringLiteral("other-error %1").arg(write_file_safely(other, QByteArray(int(free_now + (1 << 16)), 'x'))));
    QFile kept(other);
    say(QStringLiteral("other-kept %1").arg(kept.open(QIODevice::ReadOnly) && kept.readAll() == other_before ? 1 : 0));
    say(QStringLiteral("files %1").arg(QDir(dir).entryList(QDir::Files | QDir::Hidden).join(QLatin1Char(','))));
    return 0;
#else
    Q_UNUSED(dir);
    Q_UNUSED(bytes);
    say(QStringLiteral("mount-failed not on this system"));
    return 0;
#endif
}

}  // namespace
}  // namespace korvane

int main(int argc, char *argv[]) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const QString mode = args.value(1);
    if (mode == QLatin1String("append") && args.size() == 5)
        return korvane::append_rows(args.at(2), args.at(3).toInt(), args.at(4));
    if (mode == QLatin1String("threads") && (args.size() == 6 || args.size() == 7))
        return korvane::append_in_threads(args.at(2), args.at(3).toInt(), args.at(4).toInt(), args.at(5),
                                          args.value(6));
    if (mode == QLatin1String("look") && args.size() == 3)
        return korvane::look(args.at(2));
    if (mode == QLatin1String("hold") && args.size() == 3)
        return korvane::hold(args.at(2), true);
    if (mode == QLatin1String("run") && args.size() == 3)
        return korvane::hold(args.at(2), false);
    if (mode == QLatin1String("full-disk") && args.size() == 4)
        return korvane::fill_disk(args.at(2), args.at(3).toLongLong());
    std::fputs(
        "usage: ledger_writer append LEDGER COUNT TAG | threads LEDGER WRITERS ROWS TAG [delete|clear] | "
        "hold LEDGER | run LEDGER | full-disk DIR BYTES\n",
        stderr);
    return 2;
}
