#include "records/ledger_readiness.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryFile>

#include "records/file_in_use.h"
#include "records/change_lock.h"
#include "records/ledger_lock.h"
#include "records/ledger_room.h"

namespace korvane {

namespace {

LedgerReadiness refusal(LedgerReadiness::Kind kind, const QString &problem, const QString &remedy) {
    LedgerReadiness r;
    r.kind = kind;
    r.problem = problem;
    r.remedy = remedy;
    return r;
}

QString shown(const QString &path) { return QDir::toNativeSeparators(path); }

// A new file beside the ledger, made and removed at once: what every rewrite needs.
QString folder_problem(const QString &ledger_path) {
    const QFileInfo info(ledger_path);
    QTemporaryFile probe(info.absoluteDir().filePath(info.fileName() + QStringLiteral(".XXXXXX")));
    if (!probe.open())
        return probe.errorString();
    return QString();
}

// The path as the system's file functions take it: UTF-8 on Windows (the probe turns it
// into UTF-16), the local encoding elsewhere.
std::string system_path(const QString &path) {
#ifdef _WIN32
    return QDir::toNativeSeparators(path).toUtf8().toStdString();
#else
    return QFile::encodeName(path).toStdString();
#endif
}

// What the checks need of the file, without decoding its records (a check runs before
// every unit of a batch, and a large ledger has many): whether it reads completely, and
// whether it is in the older format, whose records are keyed by its own column names.
struct LedgerState {
    bool complete = true;
    QString problem;
    bool legacy = false;
};

LedgerState ledger_state(MacLedger &ledger) {
    const LedgerPage last = ledger.get_records(1);
    LedgerState state;
    state.complete = last.complete;
    state.problem = last.problem;
    if (!last.records.isEmpty()) {
        for (const QString &column : last.records.first().keys())
            state.legacy = state.legacy || !LEDGER_FIELDNAMES().contains(column);
    }
    return state;
}

LedgerReadiness unreadable(const MacLedger &ledger, const LedgerState &state) {
    return refusal(LedgerReadiness::Kind::Unreadable,
                   QStringLiteral("台账文件无法完整读取：%1（%2）").arg(shown(ledger.path), state.problem),
                   QStringLiteral("请修复该文件（用表格软件另存为 UTF-8 编码的 CSV），或将其移到别处，然后再试。"));
}

qint64 file_size(const QString &path) {
    const QFileInfo info(path);
    return info.isFile() ? info.size() : 0;
}

// Empty when the folder has room for recording a unit (or the system cannot say how
// much it has); otherwise the problem, with both sizes.
QString room_problem(const MacLedger &ledger, bool legacy, const QStringList &also_rewritten) {
    const QString folder = QFileInfo(ledger.path).absolutePath();
    const std::optional<qint64> available = folder_bytes_available(folder);
    if (!available)
        return QString();
    LedgerRoomNeed need;
    need.ledger_bytes = file_size(ledger.path);
    need.legacy = legacy;
    for (const QString &path : ledger.append_hook_files() + also_rewritten)
        need.also_rewritten << file_size(path);
    const qint64 needed = ledger_room_needed(need);
    if (*available >= needed)
        return QString();
    return QStringLiteral("台账所在的磁盘空间不足：%1（可用 %2，需要 %3）")
        .arg(shown(folder), room_size_text(*available, false), room_size_text(needed, true));
}

}  // namespace

LedgerReadiness check_ledger_readable(MacLedger &ledger) {
    const LedgerState state = ledger_state(ledger);
    return state.complete ? LedgerReadiness() : unreadable(ledger, state);
}

LedgerReadiness check_ledger_ready(MacLedger &ledger, const QStringList &also_rewritten) {
    const LedgerState state = ledger_state(ledger);
    if (!state.complete)
        return unreadable(ledger, state);

    const QString folder = QFileInfo(ledger.path).absolutePath();
    const QString no_new_file = folder_problem(ledger.path);
    if (!no_new_file.isEmpty()) {
        return refusal(LedgerReadiness::Kind::FolderNotWritable,
                       QStringLiteral("台账所在的文件夹不能写入新文件：%1（%2）").arg(shown(folder), no_new_file),
                       QStringLiteral(
                           "请让该文件夹可写（权限、只读介质、磁盘空间），或把程序放到可写的文件夹，然后再试。"));
    }

    const QString no_room = room_problem(ledger, state.legacy, also_rewritten);
    if (!no_room.isEmpty()) {
        return refusal(LedgerReadiness::Kind::NoRoom, no_room,
                       QStringLiteral("请清理该磁盘，腾出所需空间（或把程序放到空间足够的磁盘上），然后再试。"));
    }

    // Another running tool may be rewriting the ledger, or looking at it as here: its
    // look or its rewrite is waited for under the lock every tool holds for them, and
    // never taken for another program. Only what holds the file beside that lock (a
    // spreadsheet, an editor) counts as another program's.
    ChangeLock change(ChangeLock::path_for(ledger.path));
    if (!ledger.acquire_change_lock(change) && change.timed_out()) {
        return refusal(
            LedgerReadiness::Kind::Busy,
            QStringLiteral("台账正被本工具的另一实例使用，等待超时：%1（%2）").arg(shown(ledger.path), change.error()),
            QStringLiteral("请等待该程序写完台账（或关闭它），然后再试。"));
    }
    // A lock file that cannot be made (a disk that fills between the checks above and
    // here) leaves nobody to take turns with: the look goes on alone, and the row's own
    // change reports the failure.
    const std::string held = file_held_elsewhere(system_path(ledger.path));
    change.release();
    if (!held.empty()) {
        return refusal(
            LedgerReadiness::Kind::HeldElsewhere,
            QStringLiteral("台账文件被其他程序占用：%1（%2）").arg(shown(ledger.path), QString::fromStdString(held)),
            QStringLiteral("请关闭打开该文件的程序（如表格软件），然后再试。"));
    }
    return LedgerReadiness();
}

QString ledger_refusal_text(const LedgerReadiness &readiness) {
    return readiness.problem + QStringLiteral("\n\n") + readiness.remedy;
}

}  // namespace korvane
