#pragma once
// What the ledger store last read or wrote, kept so that a large ledger that has not
// changed is neither read nor parsed again.
//
// When is the file "unchanged"? Its stamp (size, both times to the nanosecond, identity)
// is what it was when we last read or wrote it. That is enough for reads once the
// version we know is older than the file system's clock can blur (stamp_is_settled);
// before that, and before every change, the file's bytes are compared with ours: an
// edit in place by another program that keeps the size and lands in the same clock tick
// shows no new stamp, and a rewrite on top of such an edit would destroy it. The compare
// costs one read of the file, which any rewrite pays anyway; the parse it saves is the
// expensive part.
//
// A file that only grew since (the same file, longer, its last known bytes unchanged:
// another program appended rows) is not read whole: the new bytes are read and indexed
// on their own, when they are whole rows of the tool's form.
//
// Not thread-safe: the ledger store calls it under its lock.

#include <QList>
#include <QString>
#include <vector>

#include "records/file_stamp.h"
#include "records/ledger_file.h"

namespace korvane {

class LedgerCache {
public:
    // time_slack_ns: how far apart two versions' times must be to tell them apart
    // (stamp_is_settled); the file system's worst case unless a test knows better.
    explicit LedgerCache(qint64 time_slack_ns = FILE_TIME_SLACK_NS) : time_slack_ns_(time_slack_ns) {}

    // What a load is for, which decides how much of the file is looked at when its
    // stamp is the one known:
    //   Show     the stamp vouches once it is settled; before that the bytes are compared;
    //   Append   a row goes on the end: the last bytes known are compared (an edit that
    //            the stamp cannot see stays in the file, nothing is written over it);
    //   Rewrite  the bytes are always compared: a rewrite over an edit it did not see
    //            would destroy that edit.
    enum class Purpose { Show, Append, Rewrite };

    // The file at path as it is now: from memory when unchanged, its new end read when it
    // only grew, else read and parsed whole.
    const LedgerContents &load(const QString &path, Purpose purpose);
    // for_change: before a rewrite (the bytes compared whatever the stamp says).
    const LedgerContents &load(const QString &path, bool for_change) {
        return load(path, for_change ? Purpose::Rewrite : Purpose::Show);
    }

    // After a rewrite that left exactly these contents at the path, under that stamp.
    void replaced(LedgerContents contents, const FileStamp &stamp);
    // After a rewrite of canonical contents that removed the records at `positions`
    // (ascending) and added `row` at the end (empty: none), under that stamp.
    void changed_in_place(const QVector<int> &positions, const QByteArray &row, const FileStamp &stamp);
    // Nothing held is trusted any more (a rewrite failed part-way, say).
    void forget();
    // Holds only the first `size` bytes of what was read, untrusted: the file as it was
    // before an append that is still being written.
    void keep_only(qint64 size);
    // Whether the file's stamp, as read by the last load, is still its stamp now.
    bool unchanged_since_load(const QString &path) const;

    // False only when no record's MAC is `mac_utf8` (true may also mean a look-alike:
    // the caller then compares the records themselves). Canonical contents only.
    bool may_hold_mac(const QByteArray &mac_utf8);

    // The sequence numbers of the "OK" rows of the contents held: distinct, ascending.
    QList<int> sequence_numbers();

private:
    enum class Same { Yes, No, Unknown };
    Same compare_bytes(QFile &file) const;
    Same compare_last_bytes(QFile &file, qint64 known_size) const;
    bool read_new_end(QFile &file, const FileStamp &now, qint64 started);
    void keep(LedgerContents contents, const FileStamp &stamp, qint64 confirmed_at);
    void count_sequence_number(int record, int delta);
    void count_mac(int record, int delta);
    void added_records(int first);

    const qint64 time_slack_ns_;
    LedgerContents contents_;
    FileStamp stamp_;          // invalid: contents_ are not known to be the file's
    FileStamp loaded_;         // the file's stamp as the last load saw it
    qint64 confirmed_at_ = 0;  // when contents_ were last known to be the file's, ns

    // The sequence numbers of "OK" rows with repeats, ascending; built on first use.
    bool numbers_built_ = false;
    std::vector<int> numbers_;
    bool distinct_built_ = false;
    QList<int> distinct_;

    // The records' MACs as 64-bit fingerprints with their counts, open addressing: so
    // that a row's MAC is known to be new without looking at every record.
    bool macs_built_ = false;
    std::vector<quint64> mac_keys_;  // 0: an empty slot
    std::vector<quint32> mac_counts_;
    size_t mac_slots_used_ = 0;
    void mac_table_grow();
    size_t mac_slot(quint64 key) const;
};

}  // namespace korvane
