#include "provisioning/arp_flush.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QStringList>
#include <algorithm>

#ifdef _WIN32
#include <windows.h>
#endif

namespace korvane {

void flush_arp_entry(const QString &ip, int limit_ms, const QString &program) {
    QElapsedTimer clock;
    clock.start();
    QProcess process;
    process.setProgram(program);
    process.setArguments(QStringList{QStringLiteral("-d"), ip});
    process.setStandardInputFile(QProcess::nullDevice());
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
#ifdef _WIN32
    // A GUI program that starts a console program gets a console window flashing up
    // for every unit unless the child is told not to create one.
    process.setCreateProcessArgumentsModifier([](QProcess::CreateProcessArguments *args) {
        args->flags |= CREATE_NO_WINDOW;
    });
#endif
    process.start();
    if (!process.waitForStarted(limit_ms))
        return;  // not there, not allowed: the connection works without the flush
    const int left = std::max(0, limit_ms - static_cast<int>(clock.elapsed()));
    if (!process.waitForFinished(left)) {
        process.kill();
        process.waitForFinished(1000);
    }
}

}  // namespace korvane
