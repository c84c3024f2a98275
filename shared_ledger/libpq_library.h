#pragma once
// libpq, PostgreSQL's client library, loaded the first time a station's shared ledger
// needs it instead of linked into the program. Linked, it was loaded at every start with
// the libraries it brings (TLS, Kerberos, LDAP and theirs), which cost a start more than
// building the Provision tab does, for a feature most stations do not use; and a
// station whose copy of libpq was missing could not start the tool at all, where now its
// shared ledger says that it is unavailable and why.

#include <QString>
#include <libpq-fe.h>

namespace korvane {

// The functions of libpq the tool calls.
struct LibPq {
    decltype(&PQconnectStartParams) connectStartParams = nullptr;
    decltype(&PQconnectPoll) connectPoll = nullptr;
    decltype(&PQsocket) socket = nullptr;
    decltype(&PQsetnonblocking) setnonblocking = nullptr;
    decltype(&PQsendQueryParams) sendQueryParams = nullptr;
    decltype(&PQsendQuery) sendQuery = nullptr;
    decltype(&PQflush) flush = nullptr;
    decltype(&PQconsumeInput) consumeInput = nullptr;
    decltype(&PQisBusy) isBusy = nullptr;
    decltype(&PQgetResult) getResult = nullptr;
    decltype(&PQstatus) status = nullptr;
    decltype(&PQerrorMessage) errorMessage = nullptr;
    decltype(&PQsetNoticeProcessor) setNoticeProcessor = nullptr;
    decltype(&PQfinish) finish = nullptr;
    decltype(&PQresultStatus) resultStatus = nullptr;
    decltype(&PQresultErrorMessage) resultErrorMessage = nullptr;
    decltype(&PQresultErrorField) resultErrorField = nullptr;
    decltype(&PQcmdTuples) cmdTuples = nullptr;
    decltype(&PQntuples) ntuples = nullptr;
    decltype(&PQnfields) nfields = nullptr;
    decltype(&PQgetisnull) getisnull = nullptr;
    decltype(&PQgetvalue) getvalue = nullptr;
    decltype(&PQclear) clear = nullptr;
    decltype(&PQconninfoParse) conninfoParse = nullptr;
    decltype(&PQconninfoFree) conninfoFree = nullptr;
    decltype(&PQfreemem) freemem = nullptr;
};

// libpq, loaded at the first call from any thread and kept for the process's life; null
// when it cannot be loaded, with `error` (when given) saying why: the library not found
// beside the program or on the system, or a function missing from it.
const LibPq *libpq(QString *error = nullptr);

// What the operator is told when libpq cannot be loaded: "无法加载 PostgreSQL 客户端
// (libpq): <why>".
QString libpq_unavailable(const QString &why);

}  // namespace korvane
