#include "records/change_lock.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QSysInfo>

#include "records/durable_file.h"

namespace korvane {

namespace {

const QByteArray kHolderMagic("korvane change lock\n");
const QByteArray kHolderEnd("end\n");

// A line's value as the text holds it: one line, of a bounded length.
QByteArray one_line(const QString &text) {
    QByteArray bytes = text.toUtf8();
    bytes.replace('\n', ' ').replace('\r', ' ');
    return bytes.left(120);
}

}  // namespace

QString ChangeLock::path_for(const QString &ledger_path) { return ledger_path + QStringLiteral(".lock"); }

ChangeLock::ChangeLock(const QString &lock_path) : path_(lock_path) {}

ChangeLock::~ChangeLock() {
    release();
    close_file();
}

QByteArray ChangeLock::holder_text(const LockHolder &holder) {
    QByteArray text = kHolderMagic;
    text += "pid " + QByteArray::number(holder.pid) + '\n';
    text += "host " + one_line(holder.host) + '\n';
    text += "program " + one_line(holder.program) + '\n';
    text += "since " + QByteArray::number(holder.since.isValid() ? holder.since.toMSecsSinceEpoch() : 0) + '\n';
    text += kHolderEnd;
    return text;
}

// Whatever follows the end line is left from a longer text of an earlier holder.
std::optional<LockHolder> ChangeLock::parse_holder_text(const QByteArray &bytes) {
    if (!bytes.startsWith(kHolderMagic))
        return std::nullopt;
    const int end = bytes.indexOf("\n" + kHolderEnd);
    if (end < 0)
        return std::nullopt;
    LockHolder holder;
    bool has_pid = false;
    for (const QByteArray &line : bytes.mid(kHolderMagic.size(), end + 1 - kHolderMagic.size()).split('\n')) {
        const int space = line.indexOf(' ');
        const QByteArray key = line.left(space);
        const QByteArray value = space < 0 ? QByteArray() : line.mid(space + 1);
        if (key == "pid") {
            holder.pid = value.toLongLong(&has_pid);
        } else if (key == "host") {
            holder.host = QString::fromUtf8(value);
        } else if (key == "program") {
            holder.program = QString::fromUtf8(value);
        } else if (key == "since") {
            const qint64 ms = value.toLongLong();
            if (ms > 0)
                holder.since = QDateTime::fromMSecsSinceEpoch(ms);
        }
    }
    if (!has_pid || holder.pid <= 0)
        return std::nullopt;
    return holder;
}

bool ChangeLock::acquire(std::chrono::milliseconds wait, const LedgerLock::WaitReport &report) {
    error_.clear();
    timed_out_ = false;
    if (held_)
        return true;
    const auto who = [this] {
        const std::optional<LockHolder> holder = this->holder();
        return holder ? holder->describe() : QString();
    };
    const LedgerLock::Attempt last = wait_for_lock(
        wait, [this] { return attempt(); }, who, report);
    if (last == LedgerLock::Attempt::Busy) {
        timed_out_ = true;
        error_ = lock_timeout_text(path_, who(), wait);
    }
    if (last != LedgerLock::Attempt::Taken)
        close_file();
    return last == LedgerLock::Attempt::Taken;
}

LedgerLock::Attempt ChangeLock::attempt() {
    if (!is_open()) {
        const LedgerLock::Attempt opened = open_file();
        if (opened != LedgerLock::Attempt::Taken)
            return opened;
    }
    const LedgerLock::Attempt locked = lock_byte();
    if (locked != LedgerLock::Attempt::Taken)
        return locked;
    held_ = true;

    LockHolder me;
    me.pid = QCoreApplication::applicationPid();
    me.host = QSysInfo::machineHostName();
    me.program = QCoreApplication::instance() ? QCoreApplication::applicationName() : QString();
    me.since = QDateTime::currentDateTime();
    const QString why = write_at(0, holder_text(me));
    // A file just made that cannot take even these bytes is on a full disk (or worse):
    // refused as a lock file that cannot be made. A file that has held a text before
    // keeps its last one, which only misnames the holder to whoever waits.
    if (!why.isEmpty() && created_) {
        release();
        error_ = lock_file_cannot_be_created(path_, false);
        return LedgerLock::Attempt::Failed;
    }
    return LedgerLock::Attempt::Taken;
}

void ChangeLock::release() {
    if (!held_)
        return;
    unlock_byte();
    held_ = false;
    close_file();
}

std::optional<LockHolder> ChangeLock::holder() const {
    if (held_)
        return std::nullopt;
    return parse_holder_text(read_at(0, int(HOLDER_BYTES)));
}

QString ChangeLock::write_record(const QByteArray &bytes) {
    if (!held_)
        return QStringLiteral("the lock file %1 is not held").arg(QDir::toNativeSeparators(path_));
    QString why = write_at(RECORD_OFFSET, bytes);
    if (why.isEmpty())
        why = sync();
    // The record may only be relied on once it can be found after a power cut.
    if (why.isEmpty() && created_) {
        why = sync_folder_of(path_);
        if (why.isEmpty())
            created_ = false;
    }
    return why;
}

void ChangeLock::clear_record() {
    if (held_)
        write_at(RECORD_OFFSET, QByteArray(1, '-'));
}

QByteArray ChangeLock::read_record(int max) const { return read_at(RECORD_OFFSET, max); }

}  // namespace korvane
