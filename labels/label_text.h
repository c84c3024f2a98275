#pragma once
// The text a label's QR code holds, and the label's facts taken from a ledger row.
// Pure: no widgets, no painting.
//
// The QR text is one line of fields separated by ";", each KEY=value, in this order:
//   MAC=02:4B:01:00:00:2A;PN=KV-R20-202605-001;SN=A-0042;IP=10.10.10.101;DATE=2026-05-14
// IP only when a new address was assigned, DATE only when the row's date is known, and
// ST=<status> last, only on a label of a row whose status is not "OK". In a value, "%",
// ";", "=" and control characters are written as "%" and two upper-case hexadecimal
// digits of their byte (";" is %3B, "=" is %3D, "%" is %25, a line feed %0A); everything
// else, Chinese text included, stands as UTF-8. docs/labels.md describes the format.

#include <QDate>
#include <QList>
#include <QPair>
#include <QString>

#include "records/mac_ledger.h"
#include "records/unit_status.h"

namespace korvane {

// The facts one label shows, as the ledger row holds them.
struct LabelModel {
    QString mac;
    QString part_number;
    QString internal_code;
    QString new_ip;  // empty: no new address was assigned
    QString status;  // the ledger's status word; "OK" for a good unit
    QDate date;      // invalid when the row's time cannot be read

    bool is_ok() const { return status == unit_status::OK; }
};

// The label of one ledger row. The row's time has no year ("MM-dd HH:mm:ss"): the date
// is taken as the latest such day not after `today`.
LabelModel label_from_record(const LedgerRecord &record, const QDate &today);

// The date of a ledger row's time text, by the rule above; invalid when it is not of
// that form.
QDate ledger_row_date(const QString &time_text, const QDate &today);

// A value escaped for the QR text, and back. Decoding leaves a "%" that is not followed
// by two hexadecimal digits as it is.
QString escape_label_value(const QString &value);
QString unescape_label_value(const QString &value);

// The QR text of a label (see the top of this file).
QString label_qr_text(const LabelModel &label);

// The fields of a QR text in their order, keys as written, values unescaped. A field
// without "=" gives an empty value.
QList<QPair<QString, QString>> parse_label_qr_text(const QString &text);

// A text as the label prints it: control characters (a line break kept in a ledger
// field) become blanks, since each fact is one line.
QString label_display_text(const QString &text);

}  // namespace korvane
