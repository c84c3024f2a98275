#include "shared_ledger/outbox.h"

#include <functional>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutexLocker>

#include "records/ledger_lock.h"
#include "records/safe_write.h"

namespace korvane {

namespace {

const char *const OUTBOX_FORMAT = "korvane-shared-ledger-outbox-1";

QJsonObject to_json(const SharedRow &row) {
    QJsonObject o;
    o.insert(QStringLiteral("row_uid"), row.row_uid);
    o.insert(QStringLiteral("station"), row.station);
    o.insert(QStringLiteral("recorded_at"), row.recorded_at.toUTC().toString(Qt::ISODateWithMs));
    o.insert(QStringLiteral("columns"), QJsonArray::fromStringList(row.columns));
    return o;
}

SharedRow from_json(const QJsonObject &o) {
    SharedRow row;
    row.row_uid = o.value(QStringLiteral("row_uid")).toString();
    row.station = o.value(QStringLiteral("station")).toString();
    row.recorded_at = QDateTime::fromString(o.value(QStringLiteral("recorded_at")).toString(), Qt::ISODateWithMs);
    for (const QJsonValue &v : o.value(QStringLiteral("columns")).toArray())
        row.columns << v.toString();
    return row;
}

}  // namespace

Outbox::Outbox(const QString &path) : path_(path) {
    QList<SharedRow> rows;
    load(&rows);
}

QString Outbox::load(QList<SharedRow> *rows) const {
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
    const QJsonObject top = doc.object();
    if (error.error != QJsonParseError::NoError ||
        top.value(QStringLiteral("format")).toString() != QLatin1String(OUTBOX_FORMAT)) {
        // Never rewritten: the rows in it would be lost. Someone must look at it.
        return QStringLiteral("%1 无法读取（不是本工具写的待发送文件）；请检查或移走它")
            .arg(QDir::toNativeSeparators(path_));
    }
    for (const QJsonValue &v : top.value(QStringLiteral("rows")).toArray())
        rows->append(from_json(v.toObject()));
    count_ = rows->size();
    return QString();
}

QString Outbox::save(const QList<SharedRow> &rows) const {
    QJsonArray list;
    for (const SharedRow &row : rows)
        list.append(to_json(row));
    QJsonObject top;
    top.insert(QStringLiteral("format"), QString::fromLatin1(OUTBOX_FORMAT));
    top.insert(QStringLiteral("rows"), list);
    const QString why = write_file_safely(path_, QJsonDocument(top).toJson(QJsonDocument::Indented));
    if (!why.isEmpty())
        return QStringLiteral("Cannot write %1: %2").arg(QDir::toNativeSeparators(path_), why);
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
    QList<SharedRow> rows;
    const QString why = load(&rows);
    if (!why.isEmpty())
        return why;
    if (!edit(rows))
        return QString();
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

QList<SharedRow> Outbox::rows(QString *why) const {
    QMutexLocker lock(&mutex_);
    QList<SharedRow> rows;
    const QString problem = load(&rows);
    if (why)
        *why = problem;
    return rows;
}

QString Outbox::remove_first(const QString &row_uid) {
    return change([&](QList<SharedRow> &rows) {
        if (rows.isEmpty() || rows.first().row_uid != row_uid)
            return false;
        rows.removeFirst();
        return true;
    });
}

int Outbox::count() const {
    QMutexLocker lock(&mutex_);
    return count_;
}

}  // namespace korvane
