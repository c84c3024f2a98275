/*
 * Sorts a failed database call by its SQLSTATE into a StoreProblem, and turns each kind into the
 * operator's words. Sorting never yields None, so it is meant for failures only: an empty SQLSTATE
 * on a live connection becomes Other.
 */
#include "shared_ledger/store_problem.h"

namespace korvane {

StoreProblem store_problem_of(const QString &sqlstate, bool connection_lost) {
    if (connection_lost)
        return StoreProblem::Unreachable;
    if (sqlstate == QLatin1String("42501"))
        return StoreProblem::PermissionDenied;
    // Must come before the class 57 test below: 57014, a cancelled query, would otherwise count as
    // Unreachable. 55P03 is a lock that could not be had in time.
    if (sqlstate == QLatin1String("57014") || sqlstate == QLatin1String("55P03"))
        return StoreProblem::Slow;
    // Shut down, too many connections, out of disk: the server is there but not serving.
    if (sqlstate.startsWith(QLatin1String("57")) || sqlstate.startsWith(QLatin1String("53")) ||
        sqlstate.startsWith(QLatin1String("08")))
        return StoreProblem::Unreachable;
    if (refused_for_good(sqlstate))
        return StoreProblem::Refused;
    return StoreProblem::Other;
}

// Looks only at the two-character class: 23505, a duplicate key, gives true, while 40001, a
// serialization failure that may succeed when repeated, gives false.
bool refused_for_good(const QString &sqlstate) {
    // Class 22: data exception (a value too long, out of range, not valid UTF-8);
    // 23: integrity constraint; 54: program limit (an index row too large).
    return sqlstate.startsWith(QLatin1String("22")) || sqlstate.startsWith(QLatin1String("23")) ||
           sqlstate.startsWith(QLatin1String("54"));
}

QString store_problem_text(StoreProblem problem) {
    // Without a default label, compilers can warn when a new kind has no text; the return after
    // the switch covers values outside the enum.
    switch (problem) {
    case StoreProblem::None:
        return QString();
    case StoreProblem::Unusable:
        return QStringLiteral("配置错误");
    case StoreProblem::Unreachable:
        return QStringLiteral("服务器不可用");
    case StoreProblem::Slow:
        return QStringLiteral("服务器响应超时");
    case StoreProblem::NewerSchema:
        return QStringLiteral("服务器版本较新");
    case StoreProblem::OlderSchema:
        return QStringLiteral("服务器数据库需升级");
    case StoreProblem::PermissionDenied:
        return QStringLiteral("权限不足");
    case StoreProblem::NameTaken:
        return QStringLiteral("站点名称已被其他电脑使用");
    case StoreProblem::BadReply:
        return QStringLiteral("服务器答复无效");
    case StoreProblem::Refused:
        return QStringLiteral("服务器拒绝记录");
    case StoreProblem::Other:
        return QStringLiteral("服务器出错");
    }
    return QString();
}

QString store_problem_status(StoreProblem problem) {
    // Without this, None would show empty brackets followed by the pause message.
    if (problem == StoreProblem::None)
        return QString();
    return QStringLiteral("(%1) %2").arg(store_problem_text(problem), QString::fromUtf8(MAC_ASSIGNMENT_PAUSED));
}

}  // namespace korvane
