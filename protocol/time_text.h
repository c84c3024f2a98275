#pragma once
// Dates and times as the tool writes them (ledger rows, lock holders, file names, log
// lines), made from the date's and time's fields with plain digit arithmetic.
//
// In Qt 5 QDateTime::toString, QDate::toString and QTime::toString with a pattern go
// through the system locale, and the ISO forms through the default calendar; both are
// set up on their first use without a lock. A process whose first formatted time comes
// from several threads at once (a command-line batch, a ledger shared by slots' threads)
// can get an empty text back. These functions touch no shared state and are safe from
// any thread at any time.
//
// A pattern's fields: "yyyy" (four digits), "MM", "dd", "HH" (24-hour), "mm", "ss" (two
// digits each) and "zzz" (milliseconds, three digits); every other character is copied
// as it is. An invalid date or time gives empty text, as Qt's functions do.
//
//   time_text(QDateTime::currentDateTime(), "MM-dd HH:mm:ss")   -> "05-14 09:03:07"

#include <QDate>
#include <QDateTime>
#include <QString>
#include <QTime>

namespace korvane {

QString time_text(const QDateTime &when, const char *pattern);
// Date fields only (a time field in the pattern reads as zero).
QString time_text(const QDate &date, const char *pattern);
// Time fields only (a date field in the pattern gives empty text).
QString time_text(const QTime &time, const char *pattern);

// The local time now in the ledger's form ("MM-dd HH:mm:ss", no year).
QString ledger_time_now();

}  // namespace korvane
