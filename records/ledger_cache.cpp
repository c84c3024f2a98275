/*
 * Keeps one parsed ledger together with the stamp it was read or written under, so that a repeated
 * load can answer from memory. load() accepts the copy by its stamp or by a compare of the bytes,
 * and otherwise reads and parses afresh. After a rewrite, replaced() swaps the copy and
 * changed_in_place() edits it. An invalid stamp marks the copy as unusable, which sends the next
 * load() back to the file. The sorted number lists derive from the copy and are dropped or
 * adjusted along with it.
 */
#include "records/ledger_cache.h"

#include <QFileInfo>
#include <algorithm>
#include <cstring>

namespace korvane {

const LedgerContents &LedgerCache::load(const QString &path, bool for_change) {
    // Taken before the file is opened, so that a write during the read or compare counts as later
    // than the confirmation.
    const qint64 started = now_ns();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered)) {
        // A missing file is an empty ledger (the next change creates it again); any
        // other failure means there may be records we cannot see.
        // A folder in the file's place is named as such: Windows calls it "Access denied".
        const QFileInfo info(path);
        const QString why = info.isDir() ? QStringLiteral("it is a directory") : file.errorString();
        keep(info.exists() ? LedgerContents::unreadable(QStringLiteral("the file cannot be opened: %1").arg(why))
                           : LedgerContents(),
             FileStamp(), started);
        return contents_;
    }
    const FileStamp before = file_stamp(file);
    if (stamp_.valid && before == stamp_) {
        if (!for_change && stamp_is_settled(stamp_, confirmed_at_, time_slack_ns_))
            return contents_;
        const Same same = compare_bytes(file);
        // The second stamp catches a write during the compare. That case, a difference and a
        // failed read all go on to the full read below.
        if (same == Same::Yes && file_stamp(file) == before) {
            confirmed_at_ = started;
            return contents_;
        }
        file.seek(0);
    }
    const QByteArray data = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        // An invalid stamp goes with the failure, so the next load() tries the file again instead
        // of repeating this result.
        keep(LedgerContents::unreadable(QStringLiteral("the file cannot be read: %1").arg(file.errorString())),
             FileStamp(), started);
        return contents_;
    }
    // A file that changed while it was read is parsed but not trusted the next time.
    const FileStamp after = file_stamp(file);
    keep(LedgerContents::parse(data), after == before ? before : FileStamp(), started);
    return contents_;
}

LedgerCache::Same LedgerCache::compare_bytes(QFile &file) const {
    const QByteArray &expected = contents_.bytes();
    std::vector<char> buffer(size_t(1) << 20);
    qint64 offset = 0;
    for (;;) {
        const qint64 n = file.read(buffer.data(), qint64(buffer.size()));
        if (n < 0)
            return Same::Unknown;
        if (n == 0)
            break;
        // The length test comes first and keeps memcmp inside the expected bytes when the file has
        // grown.
        if (offset + n > expected.size() || std::memcmp(expected.constData() + offset, buffer.data(), size_t(n)) != 0)
            return Same::No;
        offset += n;
    }
    // A shorter file can match in all it has: 3 equal bytes against 5 expected leave offset at 3,
    // which gives No.
    return offset == expected.size() ? Same::Yes : Same::No;
}

void LedgerCache::keep(LedgerContents contents, const FileStamp &stamp, qint64 confirmed_at) {
    contents_ = std::move(contents);
    stamp_ = stamp;
    confirmed_at_ = confirmed_at;
    numbers_built_ = false;
    numbers_.clear();
    distinct_built_ = false;
    distinct_.clear();
}

void LedgerCache::replaced(LedgerContents contents, const FileStamp &stamp) {
    keep(std::move(contents), stamp, now_ns());
}

void LedgerCache::changed_in_place(const QVector<int> &positions, const QByteArray &row, const FileStamp &stamp) {
    if (!contents_.canonical()) {
        forget();
        return;
    }
    // The positions count records as they stand before the removal, so the numbers must be taken
    // out before remove_records() renumbers them.
    if (numbers_built_) {
        for (int i : positions)
            count_sequence_number(i, -1);
    }
    contents_.remove_records(positions);
    if (!row.isEmpty()) {
        contents_.append_row(row);
        if (numbers_built_)
            count_sequence_number(contents_.count() - 1, +1);
    }
    // append_row() clears the canonical flag when the row is not in the writer's form; the next
    // load() then reads the file again.
    stamp_ = contents_.canonical() ? stamp : FileStamp();
    confirmed_at_ = now_ns();
}

void LedgerCache::forget() { stamp_ = FileStamp(); }

// numbers_ keeps repeats so that removing one of two equal rows does not lose the number: taking a
// 5 out of 3, 5, 5 leaves distinct_ at 3, 5, and taking out the other 5 drops it there too.
void LedgerCache::count_sequence_number(int record, int delta) {
    static const QString ok = QStringLiteral("OK");
    static const QByteArray ok_utf8 = ok.toUtf8();
    if (!contents_.column_equals(record, COL_STATUS, ok, ok_utf8))
        return;
    const std::optional<int> sn = contents_.sequence_number(record);
    if (!sn)
        return;
    const auto [first, last] = std::equal_range(numbers_.begin(), numbers_.end(), *sn);
    const auto distinct_at = std::lower_bound(distinct_.constBegin(), distinct_.constEnd(), *sn) -
                             distinct_.constBegin();
    if (delta > 0) {
        // A number seen for the first time joins the distinct list too.
        if (first == last && distinct_built_)
            distinct_.insert(int(distinct_at), *sn);
        numbers_.insert(last, *sn);
    } else if (first != last) {
        if (last - first == 1 && distinct_built_)
            distinct_.removeAt(int(distinct_at));
        numbers_.erase(first);
    }
}

QList<int> LedgerCache::sequence_numbers() {
    if (contents_.layout() == LedgerLayout::Legacy)
        return {};  // its records have no status column
    if (!numbers_built_) {
        numbers_.clear();
        numbers_.reserve(size_t(contents_.count()));
        static const QString ok = QStringLiteral("OK");
        static const QByteArray ok_utf8 = ok.toUtf8();
        for (int i = 0; i < contents_.count(); ++i) {
            if (!contents_.column_equals(i, COL_STATUS, ok, ok_utf8))
                continue;
            if (const auto sn = contents_.sequence_number(i))
                numbers_.push_back(*sn);
        }
        std::sort(numbers_.begin(), numbers_.end());
        numbers_built_ = true;
        distinct_built_ = false;
    }
    if (!distinct_built_) {
        distinct_.clear();
        distinct_.reserve(int(numbers_.size()));
        for (size_t i = 0; i < numbers_.size(); ++i) {
            if (i == 0 || numbers_[i] != numbers_[i - 1])
                distinct_.append(numbers_[i]);
        }
        distinct_built_ = true;
    }
    return distinct_;
}

}  // namespace korvane
