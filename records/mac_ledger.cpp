#include "records/mac_ledger.h"
#include "records/safe_write.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutexLocker>
#include <QScopeGuard>
#include <QSet>
#include <algorithm>
#include <vector>

#include "records/append_intent.h"
#include "records/durable_file.h"
#include "records/file_stamp.h"
#include "records/ledger_cache.h"
#include "records/ledger_file.h"
#include "protocol/time_text.h"

namespace korvane {

const QStringList &LEDGER_FIELDNAMES() {
    static const QStringList names{
        QStringLiteral("时间"), QStringLiteral("IP"),       QStringLiteral("MAC"),      QStringLiteral("新IP"),
        QStringLiteral("PN"),   QStringLiteral("内部编号"), QStringLiteral("固件版本"), QStringLiteral("状态"),
    };
    return names;
}

namespace {

// A successful append tells its caller the row as written, its time included.
LedgerResult with_written_row(LedgerResult result, const QStringList &fields) {
    if (result.ok) {
        for (int i = 0; i < fields.size(); ++i)
            result.record.insert(LEDGER_FIELDNAMES().at(i), fields.at(i));
    }
    return result;
}

}  // namespace

MacLedger::MacLedger(const QString &path)
    : path(path),
      cache_(std::make_unique<korvane::LedgerCache>()),
      // Held for the tool's whole life: only a holder that is gone frees it, never age.
      instance_lock_(LedgerLock::instance_lock_path(path), std::chrono::milliseconds(0)) {
    const bool only_instance = claim_instance();
    const bool missing = !QFileInfo::exists(path);
    if (!only_instance && !missing)
        return;
    ChangeLock change(ChangeLock::path_for(path));
    if (!change.acquire(std::chrono::milliseconds(lock_wait_ms_.load()))) {
        if (missing)
            creation_error_ = lock_failure(change).error;
        return;
    }
    // A temporary file is only ever written under the change lock; with no other tool
    // running, one that is there now was left by a process killed before its rename.
    if (only_instance)
        korvane::remove_leftover_temporaries(path);
    // An append its writer did not finish is resolved before anything reads the file.
    finish_interrupted_append_locked(change);
    if (QFileInfo::exists(path))
        return;
    const LedgerResult created = save(path, ledger_header_bytes());
    if (!created)
        creation_error_ = created.error;
}

MacLedger::~MacLedger() = default;

QString MacLedger::creation_error() const { return creation_error_; }

std::optional<korvane::LockHolder> MacLedger::other_instance() const {
    QMutexLocker lock(&mutex_);
    return other_instance_;
}

void MacLedger::set_lock_wait(std::chrono::milliseconds wait) { lock_wait_ms_.store(wait.count()); }

void MacLedger::set_wait_notice(WaitNotice notice) { wait_notice_ = std::move(notice); }

bool MacLedger::acquire_change_lock(ChangeLock &change) {
    const std::chrono::milliseconds wait(lock_wait_ms_.load());
    if (!wait_notice_)
        return change.acquire(wait);
    return change.acquire(wait, [&](const QString &holder) {
        wait_notice_(holder.isEmpty() ? QString() : ledger_wait_text(path, holder, wait));
    });
}

void MacLedger::wait_idle() const { QMutexLocker lock(&mutex_); }

bool MacLedger::claim_instance() {
    if (instance_lock_.acquire(std::chrono::milliseconds(0)))
        return true;
    // Another ledger object of this same process is no other tool.
    const std::optional<korvane::LockHolder> holder = instance_lock_.holder();
    if (holder && !holder->is_this_process())
        other_instance_ = holder;
    return false;
}

void MacLedger::release_instance() {
    QMutexLocker lock(&mutex_);
    instance_released_ = true;
    instance_lock_.release();
}

bool MacLedger::acquire_change(ChangeLock &change) {
    if (!acquire_change_lock(change))
        return false;
    // The tool that held the instance lock at start-up may have ended since; taking
    // it over lets a tool started later see that this one is running.
    if (!instance_lock_.held() && !instance_released_)
        instance_lock_.acquire(std::chrono::milliseconds(0));
    return true;
}

// Every change: this object's mutex, then the change lock other processes share, then
// the ledger as it is now, from which `edit` makes and writes the new version.
LedgerResult MacLedger::change_locked(LoadFor purpose,
                                      const std::function<LedgerResult(const LedgerContents &contents)> &edit) {
    QMutexLocker lock(&mutex_);
    ChangeLock change(ChangeLock::path_for(path));
    if (!acquire_change(change))
        return lock_failure(change);
    const QString unresolved = finish_interrupted_append_locked(change);
    held_change_ = &change;
    const auto let_go = qScopeGuard([this] { held_change_ = nullptr; });
    LedgerResult result = unresolved.isEmpty()
                              ? edit(load(purpose))
                              : LedgerResult::failure(QStringLiteral("Cannot write %1: %2")
                                                          .arg(QDir::toNativeSeparators(path), unresolved));
    // What no caller asked about is told with the next change when nobody else hears it.
    if (!pending_notices_.isEmpty()) {
        if (!result.notice.isEmpty())
            pending_notices_ << result.notice;
        result.notice = pending_notices_.join(QLatin1Char('\n'));
        pending_notices_.clear();
    }
    return result;
}

QString MacLedger::finish_interrupted_append_locked(ChangeLock &change) {
    const AppendRecovery recovery = finish_interrupted_append(path, change);
    if (recovery.cut) {
        cache_->forget();
        report(recovery.notice);
    }
    return recovery.error;
}

void MacLedger::report(const QString &notice) {
    if (notice_hook_)
        notice_hook_(notice);
    else
        pending_notices_ << notice;
}

void MacLedger::set_notice_hook(NoticeHook hook) {
    QMutexLocker lock(&mutex_);
    notice_hook_ = std::move(hook);
    if (notice_hook_) {
        for (const QString &notice : pending_notices_)
            notice_hook_(notice);
        pending_notices_.clear();
    }
}

LedgerResult MacLedger::lock_failure(const ChangeLock &lock) const {
    return LedgerResult::failure(
        QStringLiteral("Cannot write %1: %2").arg(QDir::toNativeSeparators(path), lock.error()));
}

// ---- Reading -----------------------------------------------------------------------------

const LedgerContents &MacLedger::load(LoadFor purpose) {
    switch (purpose) {
    case LoadFor::Show:
        return load_to_show();
    case LoadFor::Append:
        return cache_->load(path, LedgerCache::Purpose::Append);
    case LoadFor::Rewrite:
        break;
    }
    return cache_->load(path, LedgerCache::Purpose::Rewrite);
}

// Reading takes no lock and never waits. The file may end inside a row only while
// another writer appends it (or after one was stopped part-way), and then its intent
// record is there; without one the row is a file's own (an editor that leaves out the
// last line end), unless the file changed while it was read.
const LedgerContents &MacLedger::load_to_show() {
    for (int attempt = 0;; ++attempt) {
        const LedgerContents &contents = cache_->load(path, LedgerCache::Purpose::Show);
        if (!contents.ends_mid_row())
            return contents;
        if (!append_intent_exists(path)) {
            if (cache_->unchanged_since_load(path) || attempt >= 3)
                return contents;
            continue;
        }
        // A free change lock means the writer is gone: its unfinished row is resolved now.
        ChangeLock change(ChangeLock::path_for(path));
        if (attempt < 3 && change.acquire(std::chrono::milliseconds(0)) &&
            finish_interrupted_append_locked(change).isEmpty()) {
            cache_->forget();
            continue;
        }
        // Being written right now (or it cannot be resolved yet): the file as it was
        // before that row.
        if (const std::optional<AppendIntent> intent = read_append_intent(path))
            cache_->keep_only(intent->offset);
        return contents;
    }
}

QList<LedgerRecord> MacLedger::_read_all() { return read_all_detailed().records; }

LedgerReadResult MacLedger::read_all_detailed() {
    QMutexLocker lock(&mutex_);
    const LedgerContents &contents = load(LoadFor::Show);
    LedgerReadResult result;
    result.records = contents.records(0, contents.count());
    result.complete = contents.complete();
    result.problem = contents.problem();
    result.legacy = contents.layout() == LedgerLayout::Legacy;
    result.legacy_header = contents.legacy_header();
    return result;
}

QList<int> MacLedger::get_all_sns(int /*model_code: numbers of all models are pooled*/) {
    QMutexLocker lock(&mutex_);
    load(LoadFor::Show);
    return cache_->sequence_numbers();
}

LedgerPage MacLedger::get_records(int limit) {
    QMutexLocker lock(&mutex_);
    const LedgerContents &contents = load(LoadFor::Show);
    LedgerPage page;
    page.total = contents.count();
    page.records = contents.records(qMax(0, page.total - qMax(0, limit)), page.total);
    page.complete = contents.complete();
    page.problem = contents.problem();
    return page;
}

// ---- Changing ----------------------------------------------------------------------------

LedgerResult MacLedger::refuse_partial(const LedgerContents &contents) const {
    return LedgerResult::failure(
        QStringLiteral("The ledger %1 could not be read completely (%2). It was left unchanged "
                       "so that no record is lost; repair or move the file, then try again.")
            .arg(QDir::toNativeSeparators(path), contents.problem()));
}

LedgerResult MacLedger::save(const QString &target, const std::vector<ByteSpan> &pieces, FileStamp *written) const {
    // The new content goes to a temporary file in the same directory, which then takes
    // the ledger's name in one step: a crash or a full disk leaves the old file or the
    // new one, never a part of one. Writing in place is never an option.
    const QString why = korvane::write_file_safely(target, pieces, written);
    if (!why.isEmpty())
        return LedgerResult::failure(QStringLiteral("Cannot write %1: %2").arg(QDir::toNativeSeparators(target), why));
    return LedgerResult();
}

LedgerResult MacLedger::save(const QString &target, const QByteArray &bytes) const {
    return save(target, {ByteSpan{bytes.constData(), bytes.size()}});
}

QString MacLedger::legacy_copy_path() const { return dated_side_path(path, QStringLiteral("legacy")); }

LedgerResult MacLedger::replace(const LedgerContents &old, const QByteArray &bytes) {
    // What is held no longer matches the file whichever way this ends; the new version
    // is read again when next needed (that one read is what every change cost before).
    const QByteArray kept_bytes = old.layout() == LedgerLayout::Legacy ? old.bytes() : QByteArray();
    const bool legacy = old.layout() == LedgerLayout::Legacy;
    cache_->forget();
    if (!legacy)
        return save(path, bytes);

    // An older ledger's columns do not map onto ours. It is kept whole, byte for byte,
    // under a new name before the new ledger takes its place.
    const QString kept = legacy_copy_path();
    const LedgerResult copied = save(kept, kept_bytes);
    if (!copied) {
        return LedgerResult::failure(
            QStringLiteral("The ledger %1 is in an older format and could not be kept aside (%2); "
                           "it was left unchanged.")
                .arg(QDir::toNativeSeparators(path), copied.error));
    }
    LedgerResult result = save(path, bytes);
    const QString kept_shown = QDir::toNativeSeparators(kept);
    if (!result) {
        result.error += QStringLiteral(" (the older ledger is also kept as %1)").arg(kept_shown);
        return result;
    }
    result.notice = QStringLiteral(
                        "The ledger %1 was in an older format; it is kept unchanged as %2 "
                        "and a new ledger was started in its place.")
                        .arg(QDir::toNativeSeparators(path), kept_shown);
    return result;
}

LedgerResult MacLedger::rewrite_in_place(const LedgerContents &contents, const QVector<int> &positions,
                                         const QByteArray &row) {
    std::vector<ByteSpan> pieces = contents.spans_without(positions);
    if (!row.isEmpty())
        pieces.push_back(ByteSpan{row.constData(), row.size()});
    FileStamp written;
    const LedgerResult result = save(path, pieces, &written);
    if (result)
        cache_->changed_in_place(positions, row, written);
    else
        cache_->forget();
    return result;
}

LedgerResult MacLedger::append(const QString &ip, const QString &mac, const QString &new_ip, const QString &pn,
                               const QString &internal_code, const QString &firmware_version, const QString &status) {
    // Safe from any thread, also as the process's first formatted time (time_text.h).
    const QString now = ledger_time_now();
    const QStringList fields{now, ip, mac, new_ip, pn, internal_code, firmware_version, status};

    // The hook hears of the row before the file changes, under the lock, so that a crash
    // between the two cannot leave a row in the file that the hook never heard of; what
    // it returns runs once the row is written and the lock is free (it may send the row
    // over the network).
    std::function<void()> written;
    const auto tell_hook = [&] {
        if (append_hook_)
            written = append_hook_(fields);
    };
    const LedgerResult result = change_locked(LoadFor::Append, [&](const LedgerContents &known) -> LedgerResult {
        if (!known.complete())
            return refuse_partial(known);

        QByteArray row;
        csv_append_row(row, fields);
        const QByteArray mac_utf8 = mac.toUtf8();
        // A MAC new to the file (or none) replaces nothing: the row goes on the end.
        if (known.canonical() && (mac.isEmpty() || !cache_->may_hold_mac(mac_utf8))) {
            if (std::optional<LedgerResult> appended = append_in_place(known, row, tell_hook))
                return with_written_row(*appended, fields);
        }

        // A row that replaces earlier rows rewrites the file, which first compares every
        // byte with what is held: a rewrite over an edit it did not see would destroy it.
        const LedgerContents &contents = load(LoadFor::Rewrite);
        if (!contents.complete())
            return refuse_partial(contents);
        // A new row replaces every earlier row of the same MAC text.
        const auto replaced = [&](int i) {
            return !mac.isEmpty() && contents.column_equals(i, COL_MAC, mac, mac_utf8);
        };

        if (contents.canonical()) {
            QVector<int> positions;
            for (int i = 0; i < contents.count(); ++i) {
                if (replaced(i))
                    positions.append(i);
            }
            // (A MAC that only looked known: its row goes on the end after all.)
            if (positions.isEmpty()) {
                if (std::optional<LedgerResult> appended = append_in_place(contents, row, tell_hook))
                    return with_written_row(*appended, fields);
            }
            tell_hook();
            return with_written_row(rewrite_in_place(contents, positions, row), fields);
        }

        // Any other form (no file yet, an older format, rows written by another program in
        // another form) is written whole in the tool's form.
        QByteArray out = ledger_header_bytes();
        if (contents.layout() != LedgerLayout::Legacy) {
            out.reserve(contents.bytes().size() + 512);
            for (int i = 0; i < contents.count(); ++i) {
                if (!replaced(i))
                    contents.write_record(out, i);
            }
        }
        out += row;
        tell_hook();
        return with_written_row(replace(contents, out), fields);
    });
    if (result.ok && written)
        written();
    return result;
}

std::optional<LedgerResult> MacLedger::append_in_place(const LedgerContents &contents, const QByteArray &row,
                                                       const std::function<void()> &before_write) {
    const auto failed = [&](const QString &why) {
        return LedgerResult::failure(QStringLiteral("Cannot write %1: %2").arg(QDir::toNativeSeparators(path), why));
    };
    DurableFile file;
    // Opened as a replacement would need it: what refuses that refuses this.
    if (!file.open_existing(path)) {
        if (!QFileInfo::exists(path))
            return std::nullopt;  // gone since it was read: the rewrite creates it again
        return failed(file.error());
    }
    const qint64 offset = contents.bytes().size();
    if (file.size() != offset || !cache_->unchanged_since_load(path)) {
        cache_->forget();
        return std::nullopt;
    }
    before_write();

    AppendIntent intent;
    intent.offset = offset;
    intent.before = contents.bytes().right(AppendIntent::BEFORE_BYTES);
    intent.row = row;
    Q_ASSERT(held_change_);
    ChangeLock &change = *held_change_;
    const QString no_record = write_append_intent(change, intent);
    if (!no_record.isEmpty())
        return failed(no_record);

    if (!file.write_at(offset, row) || !file.sync()) {
        const QString why = file.error();
        // Nothing of the row may stay: the file goes back to where it was. Should even
        // that fail, the record stays, and the next read or change cuts the row off.
        if (file.size() == offset || (file.truncate(offset) && file.sync()))
            clear_append_intent(change);
        cache_->forget();
        return failed(why);
    }
    const FileStamp written = file.stamp();
    file.close();
    clear_append_intent(change);
    cache_->changed_in_place({}, row, written);
    return LedgerResult();
}

void MacLedger::set_append_hook(AppendHook hook, const QStringList &rewrites) {
    append_hook_ = std::move(hook);
    append_hook_files_ = rewrites;
}

LedgerResult MacLedger::delete_from(const LedgerContents &contents, const QSet<int> &positions) {
    if (!contents.complete())
        return refuse_partial(contents);
    if (contents.layout() == LedgerLayout::Legacy) {
        return LedgerResult::failure(
            QStringLiteral("The ledger %1 is in an older format, from which single records cannot "
                           "be deleted. Clearing it keeps it whole under a new name and starts a "
                           "new ledger.")
                .arg(QDir::toNativeSeparators(path)));
    }
    if (contents.canonical()) {
        QVector<int> sorted;
        for (int i : positions) {
            if (i >= 0 && i < contents.count())
                sorted.append(i);
        }
        std::sort(sorted.begin(), sorted.end());
        return rewrite_in_place(contents, sorted, QByteArray());
    }
    QByteArray out = ledger_header_bytes();
    out.reserve(contents.bytes().size());
    for (int i = 0; i < contents.count(); ++i) {
        if (!positions.contains(i))
            contents.write_record(out, i);
    }
    return replace(contents, out);
}

LedgerResult MacLedger::delete_records(const QList<int> &positions) {
    return change_locked(LoadFor::Rewrite, [&](const LedgerContents &contents) {
        return delete_from(contents, QSet<int>(positions.begin(), positions.end()));
    });
}

LedgerResult MacLedger::delete_shown_records(const QMap<int, LedgerRecord> &shown) {
    return change_locked(LoadFor::Rewrite, [&](const LedgerContents &contents) {
        for (auto it = shown.begin(); it != shown.end(); ++it) {
            if (it.key() < 0 || it.key() >= contents.count() || contents.record(it.key()) != it.value()) {
                LedgerResult moved = LedgerResult::failure(
                    QStringLiteral("The ledger %1 changed since it was shown; nothing was deleted.")
                        .arg(QDir::toNativeSeparators(path)));
                moved.conflict = true;
                return moved;
            }
        }
        const QList<int> keys = shown.keys();
        return delete_from(contents, QSet<int>(keys.begin(), keys.end()));
    });
}

LedgerResult MacLedger::clear_all() {
    return change_locked(LoadFor::Rewrite, [&](const LedgerContents &contents) {
        if (!contents.complete())
            return refuse_partial(contents);
        return replace(contents, ledger_header_bytes());
    });
}

QString shared_ledger_notice(const QString &ledger_path, const LockHolder &other) {
    return QStringLiteral("另一个窗口也在使用台账 %1（%2），两个窗口共用同一台账文件")
        .arg(QDir::toNativeSeparators(ledger_path), other.describe());
}

}  // namespace korvane
