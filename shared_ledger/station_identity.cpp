/*
 * Returns the key kept in the station's JSON file when that file is well formed and records this
 * machine, and otherwise writes a new key to the same path and returns that. A damaged file is
 * first renamed, while a file from another machine is replaced where it stands. The caller gets
 * either a key, perhaps with a notice, or a problem and an empty key.
 */
#include "shared_ledger/station_identity.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSysInfo>
#include <QUuid>

#include "records/safe_write.h"
#include "protocol/time_text.h"
#include "shared_ledger/damaged_file.h"

namespace korvane {

namespace {

// Changing this text makes every identity file already kept count as damaged, so each station
// would get a new key.
const char *const IDENTITY_FORMAT = "korvane-station-identity-1";

// Accepts the form make_key() writes: 32 lowercase hex digits without braces or hyphens.
bool is_key(const QString &text) {
    static const QRegularExpression form(QStringLiteral("^[0-9a-f]{32}$"));
    return form.match(text).hasMatch();
}

QString make_key() { return QUuid::createUuid().toString(QUuid::Id128); }

// Both must agree: a renamed PC counts as another machine too, which the README's
// "moving a station" covers. A copy that kept both (a cloned disk) cannot be told apart.
bool same_machine(const QJsonObject &kept, const MachineName &machine) {
    // Host names match whatever their case, ids only exactly. A system without an id keeps an
    // empty one, so there the host name alone decides.
    return kept.value(QStringLiteral("host")).toString().compare(machine.host, Qt::CaseInsensitive) == 0 &&
           kept.value(QStringLiteral("machine")).toString() == machine.machine_id;
}

}  // namespace

MachineName this_machine() {
    MachineName m;
    m.host = QSysInfo::machineHostName();
    m.machine_id = QString::fromLatin1(QSysInfo::machineUniqueId().toHex());
    return m;
}

StationIdentity load_station_identity(const QString &dir, const MachineName &machine) {
    StationIdentity out;
    const QString path = QDir(dir).filePath(QString::fromLatin1(STATION_IDENTITY_FILE));
    const QString shown = QDir::toNativeSeparators(path);
    QFile file(path);
    if (file.exists()) {
        // No new key is made here: the unread file may hold the key the server has registered.
        if (!file.open(QIODevice::ReadOnly)) {
            out.problem = QStringLiteral("%1: 无法读取 (%2)").arg(shown, file.errorString());
            return out;
        }
        // Cut-off or invalid JSON gives an empty object, whose missing fields read as empty text
        // and fail the checks below.
        const QJsonObject kept = QJsonDocument::fromJson(file.read(64 * 1024)).object();
        file.close();
        const QString key = kept.value(QStringLiteral("key")).toString();
        const bool well_formed = kept.value(QStringLiteral("format")).toString() == QLatin1String(IDENTITY_FORMAT) &&
                                 is_key(key);
        if (well_formed && same_machine(kept, machine)) {
            out.key = key;
            return out;
        }
        if (!well_formed) {
            // The write below reuses this path, so without the rename it would overwrite the
            // damaged file.
            const QString aside = keep_damaged_file_aside(path);
            if (aside.isEmpty()) {
                out.problem = QStringLiteral("%1 已损坏，且无法移到一旁").arg(shown);
                return out;
            }
            out.notice = QStringLiteral("共享台账: %1 已损坏，已改名为 %2 保留；本机另建了新的站点标识")
                             .arg(shown, QDir::toNativeSeparators(aside));
        } else {
            out.notice =
                QStringLiteral(
                    "共享台账: %1 是在另一台电脑 (主机 %2) 上建立的，本机已另建站点标识。"
                    "若站点名称已被那台电脑登记，服务器会拒绝本机；搬迁工位见 README “Station identity and moving a station”。")
                    .arg(shown, kept.value(QStringLiteral("host")).toString());
        }
    }
    QJsonObject fresh;
    fresh.insert(QStringLiteral("format"), QString::fromLatin1(IDENTITY_FORMAT));
    fresh.insert(QStringLiteral("key"), make_key());
    fresh.insert(QStringLiteral("host"), machine.host);
    fresh.insert(QStringLiteral("machine"), machine.machine_id);
    fresh.insert(QStringLiteral("created"), time_text(QDateTime::currentDateTime(), "yyyy-MM-ddTHH:mm:ss"));
    const QString why = write_file_safely(path, QJsonDocument(fresh).toJson(QJsonDocument::Indented));
    if (!why.isEmpty()) {
        // Without a kept key every start would be a new machine to the server.
        out.problem = QStringLiteral("%1 无法写入 (%2)").arg(shown, why);
        // The notice speaks of a new identity, which was not kept.
        out.notice.clear();
        return out;
    }
    out.key = fresh.value(QStringLiteral("key")).toString();
    return out;
}

}  // namespace korvane
