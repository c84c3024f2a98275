// Compiled only in a build with libpq's header (see the top CMakeLists.txt).
#ifdef KORVANE_WITH_LIBPQ

#include "shared_ledger/libpq_library.h"

#include <QLibrary>
#include <type_traits>

namespace korvane {

namespace {

// The table and the error travel together, so one static object can remember a failed load as well
// as a good one.
struct Loaded {
    LibPq api;
    QString error;  // empty when every function was found
};

Loaded load() {
    Loaded out;
#ifdef Q_OS_WIN
    QLibrary library(QStringLiteral("libpq"));  // libpq.dll, beside the program
#else
    // The number 5 asks for the versioned runtime name; the plain libpq.so usually comes only with
    // the development package.
    QLibrary library(QStringLiteral("pq"), 5);  // libpq.so.5
#endif
    if (!library.load()) {
        out.error = library.errorString();
        return out;
    }
    // The library stays loaded when `library` goes: QLibrary unloads only when asked.
    const auto resolve = [&](auto &function, const char *name) {
        // Inside the lambda decltype(function) is a reference, so the reference is stripped to
        // cast to the pointer type that the header declares.
        function = reinterpret_cast<std::remove_reference_t<decltype(function)>>(library.resolve(name));
        // Only the first missing name is kept; later lookups still run but leave the message
        // alone.
        if (!function && out.error.isEmpty())
            out.error = QStringLiteral("%1: no function %2").arg(library.fileName(), QString::fromLatin1(name));
    };
    LibPq &api = out.api;
    resolve(api.connectStartParams, "PQconnectStartParams");
    resolve(api.connectPoll, "PQconnectPoll");
    resolve(api.socket, "PQsocket");
    resolve(api.setnonblocking, "PQsetnonblocking");
    resolve(api.sendQueryParams, "PQsendQueryParams");
    resolve(api.sendQuery, "PQsendQuery");
    resolve(api.flush, "PQflush");
    resolve(api.consumeInput, "PQconsumeInput");
    resolve(api.isBusy, "PQisBusy");
    resolve(api.getResult, "PQgetResult");
    resolve(api.status, "PQstatus");
    resolve(api.errorMessage, "PQerrorMessage");
    resolve(api.setNoticeProcessor, "PQsetNoticeProcessor");
    resolve(api.finish, "PQfinish");
    resolve(api.resultStatus, "PQresultStatus");
    resolve(api.resultErrorMessage, "PQresultErrorMessage");
    resolve(api.resultErrorField, "PQresultErrorField");
    resolve(api.cmdTuples, "PQcmdTuples");
    resolve(api.ntuples, "PQntuples");
    resolve(api.nfields, "PQnfields");
    resolve(api.getisnull, "PQgetisnull");
    resolve(api.getvalue, "PQgetvalue");
    resolve(api.clear, "PQclear");
    resolve(api.conninfoParse, "PQconninfoParse");
    resolve(api.conninfoFree, "PQconninfoFree");
    resolve(api.freemem, "PQfreemem");
    return out;
}

}  // namespace

const LibPq *libpq(QString *error) {
    // A failed load is kept too: later calls return the same error without trying again until the
    // program restarts.
    static const Loaded loaded = load();  // once, whichever thread comes first
    // One missing function makes the whole table unavailable, so a caller with a non-null pointer
    // need not test single entries.
    if (!loaded.error.isEmpty()) {
        if (error)
            *error = loaded.error;
        return nullptr;
    }
    // Points into the static object, so callers share it and must not free it.
    return &loaded.api;
}

QString libpq_unavailable(const QString &why) {
    return QStringLiteral("无法加载 PostgreSQL 客户端 (libpq): %1").arg(why);
}

}  // namespace korvane

#endif  // KORVANE_WITH_LIBPQ
