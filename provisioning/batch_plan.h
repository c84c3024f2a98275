#pragma once
// What the batch panel plans and says, without widgets: the live preview, the gap
// analysis of the ledger's used sequence numbers and the auto-fill dialogs' texts, the
// sequence list of a batch, the start checks and the confirmation text.

#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

namespace korvane {

// ---- Preview --------------------------------------------------------------------

struct BatchPreviewInput {
    qint64 start = 1;
    int count = 10;
    QChar batch_letter = QLatin1Char('A');
    bool assign_mac = false;
    QString model_text;  // the model field's text; read only with MAC assignment
    bool assign_ip = false;
    QString base_ip;  // the base IP field's text; read only with IP assignment
};

// Why the base IP field stops a batch, in the words the start refuses it with; empty
// when it does not. With IP assignment on, a blank field is refused like any other text
// that is not four dotted numbers 0-255: the operator ticked the box, so a blank field is
// a forgotten address, not "no IP change".
QString batch_base_ip_error(bool assign_ip, const QString &base_ip);

// The preview line: internal codes, then the MAC range and the IP range when those are
// assigned, joined by "  |  ". Empty for an invalid model with MAC assignment on. With
// IP assignment on and a base IP the start would refuse, the refusal's own words
// (batch_base_ip_error), so that the preview and the start agree.
QString batch_preview_text(const BatchPreviewInput &in);

// The last unit's fourth octet: the base's fourth dotted part plus count - 1, with no
// upper limit (the worker reports overflowing units one by one). Nothing when the base
// has fewer than four dotted parts or a part that is not a decimal number.
std::optional<qint64> last_octet(const QString &base_ip, int count);

// ---- Auto-fill ----------------------------------------------------------------------

// The most units one batch takes (the count field's top), so also the most gaps a
// fill can ever use: the first this-many missing numbers are all that is kept.
constexpr int MAX_BATCH_COUNT = 1000;

struct GapAnalysis {
    int used_count = 0;        // distinct used numbers
    qint64 first = 0;          // the smallest used number
    qint64 max = 0;            // the largest used number
    qint64 next = 1;           // max + 1
    qint64 missing_count = 0;  // numbers from 1 to max that are not used
    QList<qint64> missing;     // the first of them, ascending, at most the kept limit
};

// From the ledger's used sequence numbers (distinct, above 0, ascending). Nothing when
// there are none. At most `keep` missing numbers are listed; the count is always exact,
// so a ledger with a huge number in it costs no more than a small one.
std::optional<GapAnalysis> analyze_gaps(const QList<int> &used, int keep = MAX_BATCH_COUNT);

// The first 20 missing numbers joined by ", ", then " ... ({total} total)" when more
// are missing.
QString gap_text(const GapAnalysis &gaps);

QString gap_dialog_title();
// The gap dialog's lines, each followed by a line break.
QString gap_dialog_text(const GapAnalysis &gaps);
QString continue_button_text(const GapAnalysis &gaps);
QString fill_button_text(const GapAnalysis &gaps);
QString reset_button_text();

QString continuous_dialog_title();
QString continuous_dialog_text(const GapAnalysis &gaps);

QString empty_ledger_log();
QString continue_log(const GapAnalysis &gaps);
QString fill_log(const GapAnalysis &gaps);
QString reset_log();

// ---- Start --------------------------------------------------------------------------

// The units' sequence numbers: the first `count` entries of a pending gap list when it
// holds any, otherwise start, start + 1, ..., start + count - 1.
QList<qint64> batch_sequence(const std::optional<QList<qint64>> &pending, qint64 start, int count);

// Why a batch may not start with these addresses, as the error line for the log; empty
// when both are fine. Every address the worker will use must be a plain dotted IPv4
// address, so that nothing malformed is ever sent to a unit.
QString batch_address_error(const QString &conn_address, bool assign_ip, const QString &base_ip);

struct BatchConfirmInput {
    int count = 0;  // the count field, which the first line names
    QString part_number;
    QChar batch_letter = QLatin1Char('A');
    QList<qint64> sequence;  // never empty
    bool assign_mac = false;
    QString base_ip;  // empty when IPs are not assigned
    QString subnet;
    // The station shares its ledger: MAC numbers are reserved across stations, internal
    // codes are not, and the operator is told so.
    bool shared_ledger = false;
    // The station's slots, slot 1 first; empty for a batch without slots, whose text
    // never mentions them.
    QStringList slot_addresses;
};

QString confirm_title();
QString batch_confirm_text(const BatchConfirmInput &in);

// The question under each of the worker's prompts.
QString prompt_title(int current, int total);
QString prompt_text(const QString &worker_message);

// The totals at the end of a batch.
QString finish_label(int ok, int fail);
QString finish_status(int ok, int fail);
QString finish_log(int ok, int fail);  // the success line without failures
QString finish_box_text(int ok, int fail);

// The end of a batch that stopped before its last unit (the worker said why): the
// progress line, the status bar, the log line (error colour) and the box.
QString halt_label(int ok, int fail);
QString halt_status(int ok, int fail, const QString &reason);
QString halt_log(int ok, int fail, const QString &reason);
QString halt_box_title();
QString halt_box_text(int ok, int fail, const QString &reason);

}  // namespace korvane
