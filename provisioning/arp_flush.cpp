#include "provisioning/arp_flush.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QStringList>
#include <algorithm>

#ifdef _WIN32
#include <windows.h>
#endif

namespace korvane {

namespace {

// The last line with text in it, trimmed: where arp puts its complaint.
QString last_line(const QString &text) {
    const QStringList lines = text.split(QRegularExpression(QStringLiteral("[\r\n]+")), Qt::SkipEmptyParts);
    for (auto it = lines.crbegin(); it != lines.crend(); ++it) {
        const QString line = it->trimmed();
        if (!line.isEmpty())
            return line;
    }
    return QString();
}

#ifdef _WIN32
constexpr ArpSyntax kSystemArp = ArpSyntax::Windows;
#else
constexpr ArpSyntax kSystemArp = ArpSyntax::Unix;
#endif

}  // namespace

ArpSyntax system_arp_syntax() { return kSystemArp; }

QStringList arp_delete_arguments(const QString &ip, const net::LocalAdapter &adapter, ArpSyntax syntax) {
    if (!adapter.valid())
        return QStringList{QStringLiteral("-d"), ip};
    if (syntax == ArpSyntax::Windows)
        return QStringList{QStringLiteral("-d"), ip, QString::fromStdString(adapter.address)};
    return QStringList{QStringLiteral("-i"), QString::fromStdString(adapter.name), QStringLiteral("-d"), ip};
}

QString flush_arp_entry(const QString &ip, int limit_ms, const QString &program, const net::LocalAdapter &adapter) {
    QElapsedTimer clock;
    clock.start();
    QProcess process;
    process.setProgram(program);
    process.setArguments(arp_delete_arguments(ip, adapter, kSystemArp));
    process.setStandardInputFile(QProcess::nullDevice());
    // Its output is read only to say why it failed; a few lines at most.
    process.setProcessChannelMode(QProcess::MergedChannels);
#ifdef _WIN32
    // A GUI program that starts a console program gets a console window flashing up
    // for every unit unless the child is told not to create one.
    process.setCreateProcessArgumentsModifier(
        [](QProcess::CreateProcessArguments *args) { args->flags |= CREATE_NO_WINDOW; });
#endif
    process.start();
    if (!process.waitForStarted(limit_ms))
        return QStringLiteral("cannot run %1: %2").arg(program, process.errorString());
    const int left = std::max(0, limit_ms - static_cast<int>(clock.elapsed()));
    if (!process.waitForFinished(left)) {
        process.kill();
        process.waitForFinished(1000);
        return QStringLiteral("%1 did not finish within %2 s").arg(program).arg(limit_ms / 1000.0);
    }
    if (process.exitStatus() != QProcess::NormalExit)
        return QStringLiteral("%1 crashed").arg(program);
    if (process.exitCode() == 0)
        return QString();
    const QString said = last_line(korvane::console_output_text(process.readAll()));
    QString reason = QStringLiteral("%1 exited with code %2").arg(program).arg(process.exitCode());
    if (!said.isEmpty())
        reason += QStringLiteral(": ") + said;
    return reason;
}

QString arp_flush_warning(const QString &reason) {
    return QStringLiteral(
               "  [WARN] ARP flush failed (%1). Until the entry ages out, a unit at the same "
               "address may be reached at the previous unit's MAC and fail to connect; on "
               "Windows run the tool as administrator. Reported once per batch.")
        .arg(reason);
}

QString console_output_text(const QByteArray &bytes) {
#ifdef _WIN32
    if (bytes.isEmpty())
        return QString();
    const int size = MultiByteToWideChar(CP_OEMCP, 0, bytes.constData(), bytes.size(), nullptr, 0);
    if (size <= 0)
        return QString::fromLocal8Bit(bytes);
    std::wstring wide(static_cast<std::size_t>(size), L'\0');
    MultiByteToWideChar(CP_OEMCP, 0, bytes.constData(), bytes.size(), &wide[0], size);
    return QString::fromStdWString(wide);
#else
    return QString::fromLocal8Bit(bytes);
#endif
}

}  // namespace korvane
