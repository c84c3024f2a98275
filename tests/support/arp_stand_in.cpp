/*
 * Steers a substitute program through environment variables and reads back the text file in which
 * its calls are recorded. Each change to the environment goes through set(), which first stores
 * the value it replaces, so the destructor can undo them all. A child process gets its environment
 * when it starts, so fail() and hang() affect only programs started afterwards.
 */
#include "support/arp_stand_in.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

namespace korvane {

QString arp_stand_in_path() {
#ifdef Q_OS_WIN
    const QString name = QStringLiteral("arp_stand_in.exe");
#else
    const QString name = QStringLiteral("arp_stand_in");
#endif
    return QDir(QCoreApplication::applicationDirPath()).filePath(name);
}

ArpStandIn::ArpStandIn() {
    record_ = dir_.filePath(QStringLiteral("arp-calls.txt"));
    set("KORVANE_ARP_RECORD", QFile::encodeName(QDir::toNativeSeparators(record_)));
    set("KORVANE_ARP_EXIT", QByteArray());
    set("KORVANE_ARP_SAY", QByteArray());
    set("KORVANE_ARP_SLEEP_MS", QByteArray());
}

ArpStandIn::~ArpStandIn() {
    // Undone newest first: if the constructor and then fail() changed the same variable, the value
    // from before the constructor is written last and wins.
    for (auto it = saved_.crbegin(); it != saved_.crend(); ++it) {
        // Null marks a variable that did not exist before; it is removed, not left behind empty.
        if (it->second.isNull())
            qunsetenv(it->first.constData());
        else
            qputenv(it->first.constData(), it->second);
    }
}

void ArpStandIn::set(const char *name, const QByteArray &value) {
    saved_.append({QByteArray(name), qEnvironmentVariableIsSet(name) ? qgetenv(name) : QByteArray()});
    if (value.isEmpty())
        qunsetenv(name);
    else
        qputenv(name, value);
}

void ArpStandIn::fail(int code, const QByteArray &say) {
    set("KORVANE_ARP_EXIT", QByteArray::number(code));
    set("KORVANE_ARP_SAY", say);
}

void ArpStandIn::hang(int ms) { set("KORVANE_ARP_SLEEP_MS", QByteArray::number(ms)); }

QStringList ArpStandIn::raw_calls() const {
    QFile f(record_);
    // No readable record file counts as no calls, not as an error.
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

QStringList ArpStandIn::calls() const {
    QStringList out;
    for (const QString &call : raw_calls())
        out << QString(call).replace(QLatin1Char('\t'), QLatin1Char(' '));
    return out;
}

}  // namespace korvane
