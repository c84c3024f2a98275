#include "shared_ledger/station_config.h"

#include <QDir>
#include <QFileInfo>
#include <QSettings>
#include <QStringList>
#ifdef KORVANE_WITH_LIBPQ
#include "shared_ledger/libpq_library.h"
#endif

namespace korvane {

namespace {

// Parameters that carry a secret or would make the tool read or send one itself.
bool is_secret_keyword(const QString &keyword) { return keyword == QLatin1String("password"); }

StationConfig unusable(const QString &path, const QString &why) {
    StationConfig config;
    config.state = StationConfig::State::Unusable;
    config.path = path;
    config.problem = why;
    return config;
}

// QSettings reads a value with commas as a list; a connection string keeps them.
QString setting_text(const QVariant &value) {
    if (value.type() == QVariant::StringList)
        return value.toStringList().join(QLatin1Char(','));
    return value.toString();
}

}  // namespace

QString StationConfig::describe_server() const {
    QStringList shown;
    for (const char *key : {"service", "host", "hostaddr", "port", "dbname", "user"}) {
        for (const auto &p : parameters) {
            if (p.first == QLatin1String(key))
                shown << QStringLiteral("%1=%2").arg(p.first, p.second);
        }
    }
    return shown.join(QLatin1Char(' '));
}

StationConfig station_config_from(const QString &path, const QString &conninfo, const QString &station) {
    const QString shown_path = QDir::toNativeSeparators(path);
    if (station.trimmed().isEmpty())
        return unusable(path, QStringLiteral("%1: [shared_ledger] 缺少 station（站点名称）").arg(shown_path));
    if (conninfo.trimmed().isEmpty())
        return unusable(path, QStringLiteral("%1: [shared_ledger] 缺少 conninfo（数据库连接）").arg(shown_path));

#ifndef KORVANE_WITH_LIBPQ
    // Built without a PostgreSQL client: the station must not believe it is protected.
    return unusable(path,
                    QStringLiteral("%1: 此版本的工具不含 PostgreSQL 客户端 (libpq)，不能使用共享台账").arg(shown_path));
#else
    QString unloadable;
    const LibPq *pq = libpq(&unloadable);
    if (!pq)
        return unusable(path, QStringLiteral("%1: %2").arg(shown_path, libpq_unavailable(unloadable)));
    char *error = nullptr;
    PQconninfoOption *options = pq->conninfoParse(conninfo.toUtf8().constData(), &error);
    if (!options) {
        // libpq's message names the part it could not read; the text itself is not
        // repeated, in case it holds something it should not.
        const QString why = error ? QString::fromUtf8(error).trimmed() : QStringLiteral("out of memory");
        if (error)
            pq->freemem(error);
        return unusable(path, QStringLiteral("%1: conninfo 无法解析 (%2)").arg(shown_path, why));
    }
    StationConfig config;
    config.path = path;
    bool has_secret = false;
    for (PQconninfoOption *o = options; o->keyword; ++o) {
        if (!o->val)
            continue;
        const QString keyword = QString::fromUtf8(o->keyword);
        if (is_secret_keyword(keyword)) {
            has_secret = true;
            continue;
        }
        config.parameters.append({keyword, QString::fromUtf8(o->val)});
    }
    pq->conninfoFree(options);
    if (has_secret) {
        // A password in a file beside the program is readable by anyone at the station
        // and ends up in copies and screenshots of the folder.
        return unusable(path, QStringLiteral("%1: conninfo 中不得写密码 (password=)。请把密码放进 .pgpass "
                                             "或 PGPASSFILE 指定的文件，或 pg_service.conf")
                                  .arg(shown_path));
    }
    config.state = StationConfig::State::Usable;
    config.station = station.trimmed();
    return config;
#endif
}

StationConfig read_station_config(const QString &program_dir) {
    const QString path = QDir(program_dir).filePath(QString::fromLatin1(STATION_CONFIG_FILE));
    const QFileInfo info(path);
    if (!info.exists()) {
        StationConfig absent;
        absent.path = path;
        return absent;
    }
    const QString shown_path = QDir::toNativeSeparators(path);
    if (!info.isReadable())
        return unusable(path, QStringLiteral("%1: 无法读取").arg(shown_path));

    QSettings settings(path, QSettings::IniFormat);
    if (settings.status() != QSettings::NoError)
        return unusable(path, QStringLiteral("%1: 格式错误，无法解析").arg(shown_path));
    settings.beginGroup(QStringLiteral("shared_ledger"));
    if (settings.childKeys().isEmpty())
        return unusable(path, QStringLiteral("%1: 没有 [shared_ledger] 段（conninfo 与 station）").arg(shown_path));
    const QString conninfo = setting_text(settings.value(QStringLiteral("conninfo")));
    const QString station = setting_text(settings.value(QStringLiteral("station")));
    settings.endGroup();
    return station_config_from(path, conninfo, station);
}

}  // namespace korvane
