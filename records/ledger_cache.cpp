#include "records/ledger_cache.h"
#include "records/unit_status.h"

#include <QFileInfo>
#include <algorithm>
#include <cstring>

namespace korvane {

const LedgerContents &LedgerCache::load(const QString &path, Purpose purpose) {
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
        loaded_ = FileStamp();
        return contents_;
    }
    const FileStamp before = file_stamp(file);
    loaded_ = before;
    if (stamp_.valid && before == stamp_) {
        if (purpose == Purpose::Show && stamp_is_settled(stamp_, confirmed_at_, time_slack_ns_))
            return contents_;
        const Same same = purpose == Purpose::Append ? compare_last_bytes(file, stamp_.size) : compare_bytes(file);
        if (same == Same::Yes && file_stamp(file) == before) {
            confirmed_at_ = started;
            return contents_;
        }
        file.seek(0);
    } else if (stamp_.valid && contents_.canonical() && before.same_file(stamp_) && before.size > stamp_.size) {
        if (read_new_end(file, before, started))
            return contents_;
        file.seek(0);
    }
    const QByteArray data = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        keep(LedgerContents::unreadable(QStringLiteral("the file cannot be read: %1").arg(file.errorString())),
             FileStamp(), started);
        return contents_;
    }
    // A file that changed while it was read is parsed but not trusted the next time.
    const FileStamp after = file_stamp(file);
    loaded_ = after == before ? before : FileStamp();
    keep(LedgerContents::parse(data), loaded_, started);
    return contents_;
}

// The file only grew: another writer appended. Its new end is indexed on its own when
// the bytes known are still there and the new ones are whole rows of the tool's form.
bool LedgerCache::read_new_end(QFile &file, const FileStamp &now, qint64 started) {
    const qint64 known = stamp_.size;
    if (contents_.bytes().size() != known || compare_last_bytes(file, known) != Same::Yes || !file.seek(known))
        return false;
    const QByteArray more = file.read(now.size - known);
    if (more.size() != now.size - known || file_stamp(file) != now)
        return false;
    const int first = contents_.count();
    if (!contents_.append_rows(more))
        return false;
    added_records(first);
    stamp_ = now;
    confirmed_at_ = started;
    return true;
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

LedgerCache::Same LedgerCache::compare_last_bytes(QFile &file, qint64 known_size) const {
    // The last page or so: where the file grows, and what an edit of the last rows
    // (the likeliest edit) changes.
    const QByteArray &expected = contents_.bytes();
    const qint64 n = qMin<qint64>(known_size, 4096);
    if (expected.size() != known_size || !file.seek(known_size - n))
        return Same::Unknown;
    const QByteArray last = file.read(n);
    if (last.size() != n)
        return Same::Unknown;
    return std::memcmp(last.constData(), expected.constData() + known_size - n, size_t(n)) == 0 ? Same::Yes : Same::No;
}

bool LedgerCache::unchanged_since_load(const QString &path) const {
    return loaded_.valid && file_stamp(path) == loaded_;
}

void LedgerCache::keep_only(qint64 size) {
    if (size >= contents_.bytes().size())
        return;
    keep(LedgerContents::parse(contents_.bytes().left(int(size))), FileStamp(), now_ns());
}

void LedgerCache::keep(LedgerContents contents, const FileStamp &stamp, qint64 confirmed_at) {
    contents_ = std::move(contents);
    stamp_ = stamp;
    confirmed_at_ = confirmed_at;
    numbers_built_ = false;
    numbers_.clear();
    distinct_built_ = false;
    distinct_.clear();
    macs_built_ = false;
    mac_keys_.clear();
    mac_counts_.clear();
    mac_slots_used_ = 0;
}

void LedgerCache::replaced(LedgerContents contents, const FileStamp &stamp) {
    keep(std::move(contents), stamp, now_ns());
}

void LedgerCache::changed_in_place(const QVector<int> &positions, const QByteArray &row, const FileStamp &stamp) {
    if (!contents_.canonical()) {
        forget();
        return;
    }
    for (int i : positions) {
        if (numbers_built_)
            count_sequence_number(i, -1);
        if (macs_built_)
            count_mac(i, -1);
    }
    contents_.remove_records(positions);
    if (!row.isEmpty()) {
        const int first = contents_.count();
        contents_.append_row(row);
        if (contents_.count() > first)
            added_records(first);
    }
    stamp_ = contents_.canonical() ? stamp : FileStamp();
    confirmed_at_ = now_ns();
}

void LedgerCache::forget() {
    stamp_ = FileStamp();
    loaded_ = FileStamp();
}

void LedgerCache::added_records(int first) {
    for (int i = first; i < contents_.count(); ++i) {
        if (numbers_built_)
            count_sequence_number(i, +1);
        if (macs_built_)
            count_mac(i, +1);
    }
}

namespace {

// FNV-1a, then a finaliser that spreads it over all 64 bits; never 0 (an empty slot).
quint64 mac_fingerprint(const QByteArray &utf8) {
    quint64 h = 14695981039346656037ULL;
    for (const char c : utf8) {
        h ^= quint8(c);
        h *= 1099511628211ULL;
    }
    h ^= h >> 30;
    h *= 0xbf58476d1ce4e5b9ULL;
    h ^= h >> 27;
    h *= 0x94d049bb133111ebULL;
    h ^= h >> 31;
    return h ? h : 1;
}

}  // namespace

size_t LedgerCache::mac_slot(quint64 key) const {
    const size_t mask = mac_keys_.size() - 1;
    size_t i = size_t(key) & mask;
    while (mac_keys_[i] != 0 && mac_keys_[i] != key)
        i = (i + 1) & mask;
    return i;
}

void LedgerCache::mac_table_grow() {
    std::vector<quint64> keys = std::move(mac_keys_);
    std::vector<quint32> counts = std::move(mac_counts_);
    const size_t capacity = qMax<size_t>(1024, keys.size() * 2);
    mac_keys_.assign(capacity, 0);
    mac_counts_.assign(capacity, 0);
    mac_slots_used_ = 0;
    for (size_t k = 0; k < keys.size(); ++k) {
        if (keys[k] == 0 || counts[k] == 0)
            continue;  // a MAC no record has any more
        const size_t i = mac_slot(keys[k]);
        mac_keys_[i] = keys[k];
        mac_counts_[i] = counts[k];
        ++mac_slots_used_;
    }
}

void LedgerCache::count_mac(int record, int delta) {
    const QByteArray mac = contents_.column_utf8(record, COL_MAC);
    if (mac.isEmpty())
        return;  // an empty MAC replaces nothing
    const quint64 key = mac_fingerprint(mac);
    if (delta > 0 && (mac_slots_used_ + 1) * 4 > mac_keys_.size() * 3)
        mac_table_grow();
    const size_t i = mac_slot(key);
    if (delta > 0) {
        if (mac_keys_[i] == 0) {
            mac_keys_[i] = key;
            ++mac_slots_used_;
        }
        ++mac_counts_[i];
    } else if (mac_keys_[i] == key && mac_counts_[i] > 0) {
        --mac_counts_[i];
    }
}

bool LedgerCache::may_hold_mac(const QByteArray &mac_utf8) {
    if (!contents_.canonical())
        return true;
    if (!macs_built_) {
        mac_keys_.clear();
        mac_counts_.clear();
        mac_slots_used_ = 0;
        size_t capacity = 1024;
        while (capacity * 3 < size_t(contents_.count()) * 4 + 4)
            capacity *= 2;
        mac_keys_.assign(capacity, 0);
        mac_counts_.assign(capacity, 0);
        macs_built_ = true;
        for (int i = 0; i < contents_.count(); ++i)
            count_mac(i, +1);
    }
    const size_t i = mac_slot(mac_fingerprint(mac_utf8));
    return mac_keys_[i] != 0 && mac_counts_[i] > 0;
}

void LedgerCache::count_sequence_number(int record, int delta) {
    static const QString ok = QString(unit_status::OK);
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
        static const QString ok = QString(unit_status::OK);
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
