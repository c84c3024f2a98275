#include "records/append_intent.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <functional>

#include "protocol/time_text.h"
#include "records/change_lock.h"
#include "records/durable_file.h"
#include "records/safe_write.h"

namespace korvane {

namespace {

// "korvane-ledger-append 1\n" "offset N\n" "before N\n" <bytes> "\n" "row N\n" <bytes>
// "\n" "end\n": lengths first, so that any byte may appear in a row, and the last line
// shows the record was written to its end.
const QByteArray kMagic("korvane-ledger-append 1\n");
const QByteArray kEnd("end\n");
// A record holds one row: anything far larger is not one of ours.
const int kRecordMax = 1 << 20;

// "name N\n" at pos; the number, and pos moved past the line.
std::optional<qint64> number_line(const QByteArray &bytes, int &pos, const char *name) {
    const QByteArray prefix = QByteArray(name) + ' ';
    if (bytes.mid(pos, prefix.size()) != prefix)
        return std::nullopt;
    const int eol = bytes.indexOf('\n', pos);
    if (eol < 0)
        return std::nullopt;
    bool ok = false;
    const qint64 value = bytes.mid(pos + prefix.size(), eol - pos - prefix.size()).toLongLong(&ok);
    if (!ok || value < 0)
        return std::nullopt;
    pos = eol + 1;
    return value;
}

std::optional<QByteArray> counted_bytes(const QByteArray &bytes, int &pos, const char *name) {
    const std::optional<qint64> n = number_line(bytes, pos, name);
    if (!n || *n > bytes.size() - pos - 1 || bytes.at(pos + int(*n)) != '\n')
        return std::nullopt;
    const QByteArray out = bytes.mid(pos, int(*n));
    pos += int(*n) + 1;
    return out;
}

QByteArray read_range(QFile &file, qint64 from, qint64 to) {
    if (to <= from || !file.seek(from))
        return QByteArray();
    return file.read(to - from);
}

}  // namespace

QByteArray AppendIntent::encode() const {
    QByteArray out = kMagic;
    out += "offset " + QByteArray::number(offset) + '\n';
    out += "before " + QByteArray::number(before.size()) + '\n' + before + '\n';
    out += "row " + QByteArray::number(row.size()) + '\n' + row + '\n';
    out += kEnd;
    return out;
}

std::optional<AppendIntent> AppendIntent::decode(const QByteArray &bytes, bool trailing) {
    if (!bytes.startsWith(kMagic))
        return std::nullopt;
    int pos = kMagic.size();
    AppendIntent intent;
    const std::optional<qint64> offset = number_line(bytes, pos, "offset");
    const std::optional<QByteArray> before = offset ? counted_bytes(bytes, pos, "before") : std::nullopt;
    const std::optional<QByteArray> row = before ? counted_bytes(bytes, pos, "row") : std::nullopt;
    const bool ends = trailing ? bytes.mid(pos, kEnd.size()) == kEnd : bytes.mid(pos) == kEnd;
    if (!row || row->isEmpty() || !ends || before->size() > *offset)
        return std::nullopt;
    intent.offset = *offset;
    intent.before = *before;
    intent.row = *row;
    return intent;
}

QString AppendIntent::path_for(const QString &ledger_path) { return ledger_path + QStringLiteral(".appending"); }

QString write_append_intent(ChangeLock &change, const AppendIntent &intent) {
    return change.write_record(intent.encode());
}

void clear_append_intent(ChangeLock &change) { change.clear_record(); }

bool append_intent_exists(const QString &ledger_path) {
    if (QFileInfo::exists(AppendIntent::path_for(ledger_path)))
        return true;
    return ChangeLock(ChangeLock::path_for(ledger_path)).read_record(kMagic.size()) == kMagic;
}

namespace {

std::optional<AppendIntent> read_older_record(const QString &ledger_path) {
    QFile file(AppendIntent::path_for(ledger_path));
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return AppendIntent::decode(file.read(kRecordMax));
}

}  // namespace

std::optional<AppendIntent> read_append_intent(const QString &ledger_path) {
    if (QFileInfo::exists(AppendIntent::path_for(ledger_path)))
        return read_older_record(ledger_path);
    return AppendIntent::decode(ChangeLock(ChangeLock::path_for(ledger_path)).read_record(kRecordMax), true);
}

QString dated_side_path(const QString &ledger_path, const QString &kind) {
    const QFileInfo info(ledger_path);
    const QString stem = info.completeBaseName() + QLatin1Char('.') + kind + QLatin1Char('-') +
                         time_text(QDateTime::currentDateTime(), "yyyyMMdd_HHmmss");
    QString candidate = info.dir().filePath(stem + QStringLiteral(".csv"));
    for (int n = 2; QFileInfo::exists(candidate); ++n)
        candidate = info.dir().filePath(stem + QStringLiteral("-%1.csv").arg(n));
    return candidate;
}

namespace {

// Resolves one record (none: one cut short, whose row was never begun); `forget` clears
// or removes it once the ledger is as it should stay.
AppendRecovery resolve(const QString &ledger_path, const std::optional<AppendIntent> &intent,
                       const std::function<void()> &forget) {
    AppendRecovery out;
    if (!intent) {
        forget();
        return out;
    }
    QFile ledger(ledger_path);
    if (!ledger.open(QIODevice::ReadOnly)) {
        if (!QFileInfo::exists(ledger_path))
            forget();
        else
            out.error = ledger.errorString();
        return out;
    }
    const qint64 size = ledger.size();
    const qint64 row_end = intent->offset + intent->row.size();
    const QByteArray before = read_range(ledger, intent->offset - intent->before.size(), intent->offset);
    const QByteArray tail = read_range(ledger, intent->offset, qMin(size, row_end + 1));
    ledger.close();
    // Nothing of the row was written; the file is no longer the one the row was for
    // (replaced, or cut shorter, by another program); or the whole row is there: in each
    // case the file stays as it is.
    if (size <= intent->offset || before != intent->before || tail.startsWith(intent->row) || size > row_end) {
        forget();
        return out;
    }

    // Part of the row, or bytes the disk never got: kept aside, then cut off.
    out.torn = tail;
    out.kept_path = dated_side_path(ledger_path, QStringLiteral("torn"));
    const QString kept_why = write_file_safely(out.kept_path, out.torn);
    if (!kept_why.isEmpty()) {
        out.error = QStringLiteral("the end of an unfinished row could not be kept aside as %1 (%2)")
                        .arg(QDir::toNativeSeparators(out.kept_path), kept_why);
        out.kept_path.clear();
        return out;
    }
    DurableFile writer;
    if (!writer.open_existing(ledger_path) || !writer.truncate(intent->offset) || !writer.sync()) {
        out.error = writer.error();
        return out;
    }
    writer.close();
    forget();
    out.cut = true;
    out.notice = QStringLiteral(
                     "The ledger %1 ended in a row that was being written when the program was stopped or "
                     "the power failed; its %2 bytes were cut off, so that no part of a row is read or "
                     "written after, and are kept as %3. That unit's row was never reported as recorded.")
                     .arg(QDir::toNativeSeparators(ledger_path))
                     .arg(out.torn.size())
                     .arg(QDir::toNativeSeparators(out.kept_path));
    return out;
}

}  // namespace

AppendRecovery finish_interrupted_append(const QString &ledger_path, ChangeLock &change) {
    // A record an earlier version left beside the ledger, then the lock file's own. (An
    // earlier version's record is only there when it was the last to append, so the two
    // never describe the file's end both.)
    AppendRecovery out;
    const QString older = AppendIntent::path_for(ledger_path);
    if (QFileInfo::exists(older)) {
        out = resolve(ledger_path, read_older_record(ledger_path), [&] { QFile::remove(older); });
        if (!out.error.isEmpty() || out.cut)
            return out;
    }
    // Read once: this runs before every change of the ledger.
    const QByteArray record = change.read_record(kRecordMax);
    if (!record.startsWith(kMagic))
        return out;
    return resolve(ledger_path, AppendIntent::decode(record, true), [&] { clear_append_intent(change); });
}

}  // namespace korvane
