#include "protocol/time_text.h"

#include <cstring>

namespace korvane {

namespace {

// At least `width` digits, zeros in front (a year past 9999 keeps all its digits).
void put_digits(QString &out, int value, int width) {
    char digits[12];
    int n = 0;
    do {
        digits[n++] = char('0' + value % 10);
        value /= 10;
    } while (value > 0 && n < int(sizeof digits));
    for (int i = n; i < width; ++i)
        out.append(QLatin1Char('0'));
    while (n > 0)
        out.append(QLatin1Char(digits[--n]));
}

// One pass over the pattern; `has_date` false makes a date field fail the whole text.
QString written(int year, int month, int day, const QTime &time, bool has_date, const char *pattern) {
    struct Field {
        const char *name;
        int width;
    };
    const Field fields[] = {{"yyyy", 4}, {"zzz", 3}, {"MM", 2}, {"dd", 2}, {"HH", 2}, {"mm", 2}, {"ss", 2}};
    QString out;
    out.reserve(int(std::strlen(pattern)));
    for (const char *p = pattern; *p;) {
        const Field *found = nullptr;
        for (const Field &field : fields) {
            if (std::strncmp(p, field.name, std::strlen(field.name)) == 0) {
                found = &field;
                break;
            }
        }
        if (!found) {
            out.append(QLatin1Char(*p));
            ++p;
            continue;
        }
        const char kind = found->name[0];
        const bool date_field = kind == 'y' || kind == 'M' || kind == 'd';
        if (date_field && !has_date)
            return QString();
        int value = 0;
        switch (kind) {
        case 'y':
            value = year;
            break;
        case 'M':
            value = month;
            break;
        case 'd':
            value = day;
            break;
        case 'H':
            value = time.hour();
            break;
        case 'm':
            value = time.minute();
            break;
        case 's':
            value = time.second();
            break;
        case 'z':
            value = time.msec();
            break;
        }
        if (value < 0)
            return QString();
        put_digits(out, value, found->width);
        p += std::strlen(found->name);
    }
    return out;
}

}  // namespace

// QDate's year(), month() and day() and QTime's fields are arithmetic on the stored
// day number and milliseconds; they use neither the locale nor the calendar registry.
QString time_text(const QDateTime &when, const char *pattern) {
    if (!when.isValid())
        return QString();
    const QDate date = when.date();
    return written(date.year(), date.month(), date.day(), when.time(), true, pattern);
}

QString time_text(const QDate &date, const char *pattern) {
    if (!date.isValid())
        return QString();
    return written(date.year(), date.month(), date.day(), QTime(0, 0), true, pattern);
}

QString time_text(const QTime &time, const char *pattern) {
    if (!time.isValid())
        return QString();
    return written(0, 0, 0, time, false, pattern);
}

QString ledger_time_now() { return time_text(QDateTime::currentDateTime(), "MM-dd HH:mm:ss"); }

}  // namespace korvane
