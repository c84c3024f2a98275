#include "shared_ledger/station_config.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include "shared_ledger/station_ini.h"
#ifdef KORVANE_WITH_LIBPQ
#include "shared_ledger/libpq_library.h"
#endif

namespace korvane {

namespace {

// Parameters that carry a secret: the database password, or the one that unlocks the
// client's TLS key.
bool is_secret_keyword(const QString &keyword) {
    return keyword == QLatin1String("password") || keyword == QLatin1String("sslpassword");
}

// What libpq found wrong with a connection string, in words of our own: libpq's message
// quotes the text it could not read, and that text may be a password pasted after a
// blank ("user=line1 s3cret").
QString conninfo_parse_problem(const QString &libpq_message) {
    if (libpq_message.contains(QLatin1String("missing \"=\"")))
        return QStringLiteral("有一项缺少“=”，应为 名称=值，多项之间用空格分开；值里有空格时用单引号括起");
    if (libpq_message.contains(QLatin1String("invalid connection option")))
        return QStringLiteral("含有 libpq 不认识的参数名");
    if (libpq_message.contains(QLatin1String("unterminated quoted string")))
        return QStringLiteral("单引号没有闭合");
    return QStringLiteral("格式应为 名称=值，多项之间用空格分开");
}

// The name as the operator typed it, or why it cannot be a station's name.
QString station_name_problem(const QString &name) {
    if (name.size() > STATION_NAME_MAX_CHARS) {
        return QStringLiteral("站点名称太长 (%1 个字符)，最多 %2 个字符").arg(name.size()).arg(STATION_NAME_MAX_CHARS);
    }
    for (const QChar c : name) {
        if (c.category() == QChar::Other_Control)
            return QStringLiteral("站点名称含有控制字符");
    }
    return QString();
}

StationConfig unusable(const QString &path, const QString &why) {
    StationConfig config;
    config.state = StationConfig::State::Unusable;
    config.path = path;
    config.problem = why;
    return config;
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
    const QString name_problem = station_name_problem(station.trimmed());
    if (!name_problem.isEmpty())
        return unusable(path, QStringLiteral("%1: %2").arg(shown_path, name_problem));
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
        const QString why = error ? conninfo_parse_problem(QString::fromUtf8(error)) : QStringLiteral("out of memory");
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
        return unusable(path, QStringLiteral("%1: conninfo 中不得写密码 (password= 或 sslpassword=)。请把密码放进 "
                                             ".pgpass 或 PGPASSFILE 指定的文件，或 pg_service.conf")
                                  .arg(shown_path));
    }
    config.state = StationConfig::State::Usable;
    config.station = station.trimmed();
    return config;
#endif
}

QStringList station_config_near_misses(const QString &program_dir) {
    QStringList found;
    const QString wanted = QString::fromLatin1(STATION_CONFIG_FILE);
    for (const QString &name : QDir(program_dir).entryList(QDir::Files | QDir::Hidden)) {
        const QString lower = name.toLower().trimmed();
        if (name == wanted)
            continue;
        if (lower == wanted || lower.startsWith(wanted + QLatin1Char('.')) || lower == QLatin1String("station.txt"))
            found << name;
    }
    return found;
}

StationConfig read_station_config(const QString &program_dir) {
    const QString path = QDir(program_dir).filePath(QString::fromLatin1(STATION_CONFIG_FILE));
    QFile file(path);
    if (!file.exists()) {
        const QStringList near = station_config_near_misses(program_dir);
        if (!near.isEmpty()) {
            // Meant as station.ini, surely: saying nothing would leave the station on its
            // own ledger while the factory believes it shares one.
            return unusable(path, QStringLiteral("%1 旁边没有 station.ini，但有 %2：工具只读 station.ini，"
                                                 "请把文件改名为 station.ini（记事本保存时可能加了 .txt）")
                                      .arg(QDir::toNativeSeparators(program_dir), near.join(QStringLiteral(", "))));
        }
        StationConfig absent;
        absent.path = path;
        return absent;
    }
    const QString shown_path = QDir::toNativeSeparators(path);
    if (!file.open(QIODevice::ReadOnly))
        return unusable(path, QStringLiteral("%1: 无法读取 (%2)").arg(shown_path, file.errorString()));
    // A station.ini is a few lines; anything much larger is not one.
    const QByteArray bytes = file.read(64 * 1024 + 1);
    if (bytes.size() > 64 * 1024)
        return unusable(path, QStringLiteral("%1: 文件过大，不是 station.ini").arg(shown_path));
    const IniText ini = parse_station_ini(bytes);
    if (!ini.error.isEmpty())
        return unusable(path, QStringLiteral("%1: %2").arg(shown_path, ini.error));
    const auto section = ini.sections.constFind(QStringLiteral("shared_ledger"));
    if (section == ini.sections.constEnd() || section->values.isEmpty())
        return unusable(path, QStringLiteral("%1: 没有 [shared_ledger] 段（conninfo 与 station）").arg(shown_path));
    return station_config_from(path, section->values.value(QStringLiteral("conninfo")),
                               section->values.value(QStringLiteral("station")));
}

}  // namespace korvane
