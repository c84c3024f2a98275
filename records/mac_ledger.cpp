#include "records/mac_ledger.h"
#include "records/safe_write.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutexLocker>
#include <QSet>
#include <algorithm>
#include <vector>

#include "records/ledger_file.h"

const QStringList &LEDGER_FIELDNAMES()
{
    static const QStringList names{
        QStringLiteral("时间"), QStringLiteral("IP"),       QStringLiteral("MAC"),
        QStringLiteral("新IP"), QStringLiteral("PN"),       QStringLiteral("内部编号"),
        QStringLiteral("固件版本"), QStringLiteral("状态"),
    };
    return names;
}

MacLedger::MacLedger(const QString &path) : path(path)
{
    if (QFileInfo::exists(path))
        return;
    const LedgerResult created = save(path, ledger_header_bytes());
    if (!created)
        creation_error_ = created.error;
}

QString MacLedger::creation_error() const
{
    return creation_error_;
}

void MacLedger::wait_idle() const
{
    QMutexLocker lock(&mutex_);
}

// ---- Reading -----------------------------------------------------------------------------

LedgerContents MacLedger::load() const
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        // A missing file is an empty ledger (the next change creates it again); any
        // other failure means there may be records we cannot see.
        if (!QFileInfo::exists(path))
            return LedgerContents();
        return LedgerContents::unreadable(
            QStringLiteral("the file cannot be opened: %1").arg(file.errorString()));
    }
    const QByteArray data = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        return LedgerContents::unreadable(
            QStringLiteral("the file cannot be read: %1").arg(file.errorString()));
    }
    return LedgerContents::parse(data);
}

QList<LedgerRecord> MacLedger::_read_all()
{
    return read_all_detailed().records;
}

LedgerReadResult MacLedger::read_all_detailed()
{
    QMutexLocker lock(&mutex_);
    const LedgerContents contents = load();
    LedgerReadResult result;
    result.records = contents.records(0, contents.count());
    result.complete = contents.complete();
    result.problem = contents.problem();
    result.legacy = contents.layout() == LedgerLayout::Legacy;
    result.legacy_header = contents.legacy_header();
    return result;
}

QList<int> MacLedger::get_all_sns(int /*model_code: numbers of all models are pooled*/)
{
    QMutexLocker lock(&mutex_);
    const LedgerContents contents = load();
    if (contents.layout() == LedgerLayout::Legacy)
        return {};  // its records have no status column
    const QString ok = QStringLiteral("OK");
    const QByteArray ok_utf8 = ok.toUtf8();
    std::vector<int> numbers;
    numbers.reserve(size_t(contents.count()));
    for (int i = 0; i < contents.count(); ++i) {
        if (!contents.column_equals(i, COL_STATUS, ok, ok_utf8))
            continue;
        if (const auto sn = contents.sequence_number(i))
            numbers.push_back(*sn);
    }
    std::sort(numbers.begin(), numbers.end());
    numbers.erase(std::unique(numbers.begin(), numbers.end()), numbers.end());
    QList<int> result;
    result.reserve(int(numbers.size()));
    for (int n : numbers)
        result.append(n);
    return result;
}

LedgerPage MacLedger::get_records(int limit)
{
    QMutexLocker lock(&mutex_);
    const LedgerContents contents = load();
    LedgerPage page;
    page.total = contents.count();
    page.records = contents.records(qMax(0, page.total - qMax(0, limit)), page.total);
    page.complete = contents.complete();
    page.problem = contents.problem();
    return page;
}

// ---- Changing ----------------------------------------------------------------------------

LedgerResult MacLedger::refuse_partial(const LedgerContents &contents) const
{
    return LedgerResult::failure(
        QStringLiteral("The ledger %1 could not be read completely (%2). It was left unchanged "
                       "so that no record is lost; repair or move the file, then try again.")
            .arg(QDir::toNativeSeparators(path), contents.problem()));
}

LedgerResult MacLedger::save(const QString &target, const QByteArray &bytes) const
{
    // The new content goes to a temporary file in the same directory, which then takes
    // the ledger's name in one step: a crash or a full disk leaves the old file or the
    // new one, never a part of one. Writing in place is never an option.
    const QString why = write_file_safely(target, bytes);
    if (!why.isEmpty())
        return LedgerResult::failure(
            QStringLiteral("Cannot write %1: %2").arg(QDir::toNativeSeparators(target), why));
    return LedgerResult();
}

QString MacLedger::legacy_copy_path() const
{
    const QFileInfo info(path);
    const QString stem = info.completeBaseName() + QStringLiteral(".legacy-")
        + QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd_HHmmss"));
    QString candidate = info.dir().filePath(stem + QStringLiteral(".csv"));
    for (int n = 2; QFileInfo::exists(candidate); ++n)
        candidate = info.dir().filePath(stem + QStringLiteral("-%1.csv").arg(n));
    return candidate;
}

LedgerResult MacLedger::replace(const LedgerContents &old, const QByteArray &bytes) const
{
    if (old.layout() != LedgerLayout::Legacy)
        return save(path, bytes);

    // An older ledger's columns do not map onto ours. It is kept whole, byte for byte,
    // under a new name before the new ledger takes its place.
    const QString kept = legacy_copy_path();
    const LedgerResult copied = save(kept, old.bytes());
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
    result.notice = QStringLiteral("The ledger %1 was in an older format; it is kept unchanged as %2 "
                                   "and a new ledger was started in its place.")
                        .arg(QDir::toNativeSeparators(path), kept_shown);
    return result;
}

LedgerResult MacLedger::append(const QString &ip, const QString &mac, const QString &new_ip,
                               const QString &pn, const QString &internal_code,
                               const QString &firmware_version, const QString &status)
{
    const QString now = QDateTime::currentDateTime().toString(QStringLiteral("MM-dd HH:mm:ss"));
    const QStringList row{now, ip, mac, new_ip, pn, internal_code, firmware_version, status};

    LedgerResult result;
    {
        QMutexLocker lock(&mutex_);
        const LedgerContents contents = load();
        if (!contents.complete())
            return refuse_partial(contents);

        QByteArray out = ledger_header_bytes();
        if (contents.layout() != LedgerLayout::Legacy) {
            out.reserve(contents.bytes().size() + 512);
            const QByteArray mac_utf8 = mac.toUtf8();
            for (int i = 0; i < contents.count(); ++i) {
                // A new row replaces every earlier row of the same MAC text.
                if (!mac.isEmpty() && contents.column_equals(i, COL_MAC, mac, mac_utf8))
                    continue;
                contents.write_record(out, i);
            }
        }
        csv_append_row(out, row);
        result = replace(contents, out);
    }
    if (result.ok && append_observer_)
        append_observer_(row);
    return result;
}

void MacLedger::set_append_observer(std::function<void(const QStringList &row)> observer)
{
    append_observer_ = std::move(observer);
}

LedgerResult MacLedger::delete_from(const LedgerContents &contents, const QSet<int> &positions) const
{
    if (!contents.complete())
        return refuse_partial(contents);
    if (contents.layout() == LedgerLayout::Legacy) {
        return LedgerResult::failure(
            QStringLiteral("The ledger %1 is in an older format, from which single records cannot "
                           "be deleted. Clearing it keeps it whole under a new name and starts a "
                           "new ledger.")
                .arg(QDir::toNativeSeparators(path)));
    }
    QByteArray out = ledger_header_bytes();
    out.reserve(contents.bytes().size());
    for (int i = 0; i < contents.count(); ++i) {
        if (!positions.contains(i))
            contents.write_record(out, i);
    }
    return replace(contents, out);
}

LedgerResult MacLedger::delete_records(const QList<int> &positions)
{
    QMutexLocker lock(&mutex_);
    return delete_from(load(), QSet<int>(positions.begin(), positions.end()));
}

LedgerResult MacLedger::delete_shown_records(const QMap<int, LedgerRecord> &shown)
{
    QMutexLocker lock(&mutex_);
    const LedgerContents contents = load();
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
}

LedgerResult MacLedger::clear_all()
{
    QMutexLocker lock(&mutex_);
    const LedgerContents contents = load();
    if (!contents.complete())
        return refuse_partial(contents);
    return replace(contents, ledger_header_bytes());
}
