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

    // The file at path as it is now: from memory when unchanged, else read and parsed.
    // for_change: compare the bytes even when the stamp alone would do.
    const LedgerContents &load(const QString &path, bool for_change);

    // After a rewrite that left exactly these contents at the path, under that stamp.
    void replaced(LedgerContents contents, const FileStamp &stamp);
    // After a rewrite of canonical contents that removed the records at `positions`
    // (ascending) and added `row` at the end (empty: none), under that stamp.
    void changed_in_place(const QVector<int> &positions, const QByteArray &row, const FileStamp &stamp);
    // Nothing held is trusted any more (a rewrite failed part-way, say).
    void forget();

    // The sequence numbers of the "OK" rows of the contents held: distinct, ascending.
    QList<int> sequence_numbers();

private:
    enum class Same { Yes, No, Unknown };
    Same compare_bytes(QFile &file) const;
    void keep(LedgerContents contents, const FileStamp &stamp, qint64 confirmed_at);
    void count_sequence_number(int record, int delta);

    const qint64 time_slack_ns_;
    LedgerContents contents_;
    FileStamp stamp_;          // invalid: contents_ are not known to be the file's
    qint64 confirmed_at_ = 0;  // when contents_ were last known to be the file's, ns

    // The sequence numbers of "OK" rows with repeats, ascending; built on first use.
    bool numbers_built_ = false;
    std::vector<int> numbers_;
    bool distinct_built_ = false;
    QList<int> distinct_;
};

}  // namespace korvane
