#include "shared_ledger/outbox.h"

#include <functional>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutexLocker>
#include <optional>

#include "records/ledger_lock.h"
#include "records/safe_write.h"
#include "protocol/time_text.h"
#include "shared_ledger/damaged_file.h"

namespace korvane {

namespace {

// Version 1 held rows only; version 2 adds releases and the machine's key. Both read.
const char *const OUTBOX_FORMAT = "korvane-shared-ledger-outbox-2";
const char *const OUTBOX_FORMAT_1 = "korvane-shared-ledger-outbox-1";
const char *const SET_ASIDE_FORMAT = "korvane-shared-ledger-set-aside-1";

QJsonObject to_json(const SharedRow &row) {
    QJsonObject o;
    o.insert(QStringLiteral("row_uid"), row.row_uid);
    o.insert(QStringLiteral("station"), row.station);
    if (!row.station_key.isEmpty())
        o.insert(QStringLiteral("station_key"), row.station_key);
    o.insert(QStringLiteral("recorded_at"), time_text(row.recorded_at.toUTC(), "yyyy-MM-ddTHH:mm:ss.zzzZ"));
    if (row.kind == SharedRow::Kind::Release) {
        o.insert(QStringLiteral("kind"), QStringLiteral("release"));
        o.insert(QStringLiteral("model_code"), row.model_code);
        QJsonArray numbers;
        for (qint64 n : row.sequences)
            numbers.append(double(n));
        o.insert(QStringLiteral("sequences"), numbers);
    } else {
        o.insert(QStringLiteral("columns"), QJsonArray::fromStringList(row.columns));
    }
    return o;
}

// Nothing when the entry is not one this tool writes.
std::optional<SharedRow> from_json(const QJsonValue &value) {
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject o = value.toObject();
    SharedRow row;
    row.row_uid = o.value(QStringLiteral("row_uid")).toString();
    row.station = o.value(QStringLiteral("station")).toString();
    row.station_key = o.value(QStringLiteral("station_key")).toString();
    row.recorded_at = QDateTime::fromString(o.value(QStringLiteral("recorded_at")).toString(), Qt::ISODateWithMs);
    // A missing or wrongly typed field reads as empty text, so this one test covers absent,
    // mistyped and empty values.
    if (row.row_uid.isEmpty() || row.station.isEmpty() || !row.recorded_at.isValid())
        return std::nullopt;
    const QString kind = o.value(QStringLiteral("kind")).toString();
    if (kind == QLatin1String("release")) {
        row.kind = SharedRow::Kind::Release;
        const QJsonValue model = o.value(QStringLiteral("model_code"));
        // The default -1 stands for a missing, non-numeric or fractional value and fails the range
        // check below.
        row.model_code = model.toInt(-1);
        if (row.model_code < 0 || row.model_code > 255)
            return std::nullopt;
        for (const QJsonValue &v : o.value(QStringLiteral("sequences")).toArray()) {
            const double n = v.toDouble(-1);
            // The range is tested first, so the cast to qint64 cannot overflow. The last test
            // refuses fractions: 21.5 becomes 21, and 21.0 differs from 21.5.
            if (n < 0 || n > 0xFFFFFF || n != double(qint64(n)))
                return std::nullopt;
            row.sequences << qint64(n);
        }
        if (row.sequences.isEmpty())
            return std::nullopt;
        return row;
    }
    // An absent kind means a ledger row, which is how to_json() writes one; an unknown kind is
    // refused rather than taken for a row.
    if (!kind.isEmpty())
        return std::nullopt;
    for (const QJsonValue &v : o.value(QStringLiteral("columns")).toArray()) {
        if (!v.isString())
            return std::nullopt;
        row.columns << v.toString();
    }
    if (row.columns.size() != 8)
        return std::nullopt;
    return row;
}


}  // namespace

Outbox::Outbox(const QString &path) : path_(path) {
    QMutexLocker lock(&mutex_);
    QList<SharedRow> rows;
    load(&rows);
    read_set_aside_count();
}

QString Outbox::set_aside_path() const { return path_ + QLatin1String(SHARED_SET_ASIDE_SUFFIX); }

// Returns an empty string on success. A missing file is an empty queue, and so is a damaged one
// once it has been renamed; on an error the list is empty and count_ keeps its former value.
QString Outbox::load(QList<SharedRow> *rows) {
    rows->clear();
    QFile file(path_);
    if (!file.exists()) {
        count_ = 0;
        return QString();
    }
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("%1: %2").arg(QDir::toNativeSeparators(path_), file.errorString());
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(file.readAll(), &error);
    // Closed before the damaged case below, because Windows normally refuses to rename an open
    // file.
    file.close();
    const QJsonObject top = doc.object();
    const QString format = top.value(QStringLiteral("format")).toString();
    bool damaged = error.error != QJsonParseError::NoError ||
                   (format != QLatin1String(OUTBOX_FORMAT) && format != QLatin1String(OUTBOX_FORMAT_1)) ||
                   !top.value(QStringLiteral("rows")).isArray();
    if (!damaged) {
        for (const QJsonValue &v : top.value(QStringLiteral("rows")).toArray()) {
            const std::optional<SharedRow> row = from_json(v);
            // One bad entry condemns the whole file: with nine good rows and one bad, none is
            // loaded and all ten stay in the renamed file.
            if (!row) {
                damaged = true;
                break;
            }
            rows->append(*row);
        }
    }
    if (damaged) {
        // Never rewritten nor deleted: the rows in it would be lost. Kept aside under a
        // name of its own for someone to look at; new rows start a fresh outbox.
        rows->clear();
        const QString aside = keep_damaged_file_aside(path_);
        // Returning an error here makes change() stop before save(), which would otherwise
        // overwrite the damaged file.
        if (aside.isEmpty()) {
            return QStringLiteral("%1 已损坏，且无法改名移到一旁；请检查或移走它").arg(QDir::toNativeSeparators(path_));
        }
        notices_ << QStringLiteral(
                        "共享台账: 待发送文件 %1 已损坏（不是本工具写的内容），已改名为 %2 保留，"
                        "其中的记录未发送，请管理员查看；新的记录照常进入新的待发送文件。")
                        .arg(QDir::toNativeSeparators(path_), QDir::toNativeSeparators(aside));
    }
    count_ = rows->size();
    return QString();
}

QString Outbox::save(const QList<SharedRow> &rows) {
    QJsonArray list;
    for (const SharedRow &row : rows)
        list.append(to_json(row));
    QJsonObject top;
    // Always the newer format, so a version 1 file is converted by the first change that rewrites
    // it.
    top.insert(QStringLiteral("format"), QString::fromLatin1(OUTBOX_FORMAT));
    top.insert(QStringLiteral("rows"), list);
    const QString why = write_file_safely(path_, QJsonDocument(top).toJson(QJsonDocument::Indented));
    if (!why.isEmpty())
        return QStringLiteral("Cannot write %1: %2").arg(QDir::toNativeSeparators(path_), why);
    // Updated only after the write succeeded, so a failed save leaves the count that load() found.
    count_ = rows.size();
    return QString();
}

// One change of the outbox: read, edit, write whole, under the mutex and the lock file.
// Another program on the same folder (a second tool, a copy of the folder being made)
// sees the outbox change whole, as it does the ledger. `edit` returns false to leave
// the file as it is.
QString Outbox::change(const std::function<bool(QList<SharedRow> &rows)> &edit) {
    QMutexLocker lock(&mutex_);
    LedgerLock change(LedgerLock::change_lock_path(path_));
    if (!change.acquire())
        return change.error();
    // Read again under the lock, since another program may have changed the file after this object
    // last saw it.
    QList<SharedRow> rows;
    const QString why = load(&rows);
    if (!why.isEmpty())
        return why;
    if (!edit(rows))
        return QString();
    // If the file cannot be deleted, control falls through to save(), which writes an empty list
    // so that the row just taken out does not come back.
    if (rows.isEmpty() && QFile::exists(path_)) {
        // An empty outbox is no file: nothing beside the ledger when nothing waits.
        if (QFile::remove(path_)) {
            count_ = 0;
            return QString();
        }
    }
    return save(rows);
}

QString Outbox::add(const SharedRow &row) {
    return change([&](QList<SharedRow> &rows) {
        rows.append(row);
        return true;
    });
}

QList<SharedRow> Outbox::rows(QString *why) {
    QMutexLocker lock(&mutex_);
    QList<SharedRow> rows;
    const QString problem = load(&rows);
    // A sender's read (off the window's thread): rows another program on the folder set
    // aside show in the count from here on, without a read at every row queued.
    read_set_aside_count();
    if (why)
        *why = problem;
    return rows;
}

QString Outbox::remove_first(const QString &row_uid) {
    return change([&](QList<SharedRow> &rows) {
        // The queue may have changed since the caller read it. With B now first, a repeated call
        // for A removes nothing and still returns an empty string.
        if (rows.isEmpty() || rows.first().row_uid != row_uid)
            return false;
        rows.removeFirst();
        return true;
    });
}

QString Outbox::set_aside_first(const QString &row_uid, const QString &reason) {
    QString failed;
    const QString why = change([&](QList<SharedRow> &rows) {
        if (rows.isEmpty() || rows.first().row_uid != row_uid)
            return false;
        // Into the set-aside file first: a crash before the outbox is rewritten leaves the
        // row in both, and the next try sets it aside again without a second copy.
        QJsonObject top;
        QFile file(set_aside_path());
        if (file.open(QIODevice::ReadOnly))
            top = QJsonDocument::fromJson(file.readAll()).object();
        file.close();
        QJsonArray kept = top.value(QStringLiteral("rows")).toArray();
        bool present = false;
        for (const QJsonValue &v : kept)
            present = present || v.toObject().value(QStringLiteral("row_uid")).toString() == row_uid;
        if (!present) {
            QJsonObject entry = to_json(rows.first());
            entry.insert(QStringLiteral("reason"), reason);
            entry.insert(QStringLiteral("set_aside_at"),
                         time_text(QDateTime::currentDateTime(), "yyyy-MM-ddTHH:mm:ss"));
            kept.append(entry);
        }
        top.insert(QStringLiteral("format"), QString::fromLatin1(SET_ASIDE_FORMAT));
        top.insert(QStringLiteral("rows"), kept);
        failed = write_file_safely(set_aside_path(), QJsonDocument(top).toJson(QJsonDocument::Indented));
        if (!failed.isEmpty()) {
            // Stays first in the outbox: nothing is lost.
            failed = QStringLiteral("Cannot write %1: %2").arg(QDir::toNativeSeparators(set_aside_path()), failed);
            return false;
        }
        set_aside_count_ = kept.size();
        rows.removeFirst();
        return true;
    });
    return why.isEmpty() ? failed : why;
}

void Outbox::read_set_aside_count() {
    QFile file(set_aside_path());
    if (!file.open(QIODevice::ReadOnly)) {
        set_aside_count_ = 0;
        return;
    }
    set_aside_count_ = QJsonDocument::fromJson(file.readAll()).object().value(QStringLiteral("rows")).toArray().size();
}

QStringList Outbox::take_notices() {
    QMutexLocker lock(&mutex_);
    QStringList out;
    // Swapping empties the stored list, so each notice is handed out once.
    out.swap(notices_);
    return out;
}

}  // namespace korvane
