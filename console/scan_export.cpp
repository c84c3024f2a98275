// The scan table's exports: the four buttons at the right of the Discover tab's toolbar.
// Every file is written whole and crash-safely; a failure leaves the earlier file as it was.
#include "production_tool.h"

#include <QDateTime>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QProcess>
#ifdef _WIN32
#include <QDesktopServices>
#include <QUrl>
#endif

#include "records/safe_write.h"
#include "console/scan_document.h"
#include "console/scan_rows.h"

namespace korvane {

namespace {

// The name carries no time stamp, so open_scan_folder replaces the same file on each use.
const char *const SCAN_EXPORT_FILE = "scan_devices.csv";

// "{base}_{YYYYMMDD_HHMMSS}.{suffix}", without a directory.
QString proposed_name(const char *base, const char *suffix = "csv") {
    // The local time, to the second, keeps successive proposals apart: base "scan_backup" with
    // suffix "json" at 14:07:09 ends in "_140709.json".
    return QStringLiteral("%1_%2.%3")
        .arg(QLatin1String(base), QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd_HHmmss")),
             QLatin1String(suffix));
}

// For log texts only; the file calls get the path as it was chosen.
QString shown(const QString &path) { return QDir::toNativeSeparators(path); }

// Writes the file whole; on failure logs failure_text with the reason and returns false.
bool write_export(ProductionTool &tool, const QString &path, const QByteArray &content, const QString &failure_text) {
    // An empty string means success; anything else is the reason for the failure.
    const QString error = write_file_safely(path, content);
    if (error.isEmpty())
        return true;
    // failure_text must hold a %1, which takes the reason.
    tool.log_err(failure_text.arg(error));
    return false;
}

#ifdef _WIN32
// Empty on success, else why the file could not be opened.
QString open_with_associated_application(const QString &path) {
    // fromLocalFile is needed because a plain Windows path parsed as a URL would have its drive
    // letter read as the scheme.
    if (QDesktopServices::openUrl(QUrl::fromLocalFile(path)))
        return QString();
    return QStringLiteral("no application could open %1").arg(shown(path));
}
#endif

}  // namespace

// Returns an empty path both for an empty table, after a warning, and for a cancelled dialog, so
// the callers simply return on an empty path.
QString ProductionTool::_ask_export_path(const QString &title, const QString &proposed, const QString &filters) {
    if (_scan_device_order.isEmpty()) {
        log_warn(QStringLiteral("No scan data to save"));
        return QString();
    }
    // The dialog keeps processing events while it is open, so the scan table can change meanwhile;
    // the callers collect their rows after it returns.
    return QFileDialog::getSaveFileName(this, title, proposed, filters);
}

QString ProductionTool::_scan_export_path() const {
    return QDir(program_dir).filePath(QString::fromLatin1(SCAN_EXPORT_FILE));
}

QList<QList<QPair<QString, QString>>> ProductionTool::_get_scan_table_data() const {
    return scan_export_rows(_scan_device_order, _scan_device_info);
}

void ProductionTool::save_scan_to_csv() {
    const QString path = _ask_export_path(QStringLiteral("Save CSV"), proposed_name("scan_devices"),
                                          QStringLiteral("CSV Files (*.csv)"));
    if (path.isEmpty())
        return;
    // Collected once, so that the count in the log is the number of rows written.
    const auto rows = _get_scan_table_data();
    if (!write_export(*this, path, scan_export_csv(rows), QStringLiteral("Save CSV failed: %1")))
        return;
    log_ok(QStringLiteral("Saved %1 devices to CSV: %2").arg(QString::number(rows.size()), shown(path)));
}

// Writes the same CSV bytes as save_scan_to_csv; what differs is the dialog's filters and, on
// Windows, that the saved file is then opened.
void ProductionTool::save_scan_to_excel() {
    const QString path = _ask_export_path(QStringLiteral("Save Excel CSV"), proposed_name("scan_devices"),
                                          QStringLiteral("CSV Files (*.csv);;All Files (*)"));
    if (path.isEmpty())
        return;
    const auto rows = _get_scan_table_data();
    if (!write_export(*this, path, scan_export_csv(rows), QStringLiteral("Save Excel failed: %1")))
        return;
    log_ok(QStringLiteral("Saved %1 devices to: %2").arg(QString::number(rows.size()), shown(path)));
#ifdef _WIN32
    // The file is already saved and logged here, so a failure to open it adds an error line but
    // leaves the file in place.
    const QString open_error = open_with_associated_application(path);
    if (!open_error.isEmpty())
        log_err(QStringLiteral("Save Excel failed: %1").arg(open_error));
#endif
}

void ProductionTool::save_scan_backup() {
    const QString path = _ask_export_path(QStringLiteral("Save Scan Backup"), proposed_name("scan_backup", "json"),
                                          QStringLiteral("JSON Files (*.json);;CSV Files (*.csv);;All Files (*.*)"));
    if (path.isEmpty())
        return;
    // The name alone decides the format, whatever filter was picked in the dialog.
    const bool as_csv = path.endsWith(QStringLiteral(".csv"), Qt::CaseInsensitive);
    // "Backup.CSV" gives the eight table columns as CSV; "backup.json", "backup.txt" or a name
    // without a suffix gives the JSON document, the form parse_scan_document reads.
    const QByteArray content = as_csv
                                   ? scan_export_csv(_get_scan_table_data())
                                   : scan_document(_scan_device_order, _scan_device_info, QDateTime::currentDateTime());
    if (!write_export(*this, path, content, QStringLiteral("Save backup failed: %1")))
        return;
    log_ok((as_csv ? QStringLiteral("Backup saved as CSV: %1") : QStringLiteral("Backup saved: %1")).arg(shown(path)));
}

// Opens the exported CSV file itself, not its folder. There is no dialog: the current table is
// written to the fixed path first, and a failed write returns before anything is opened, so an
// outdated file is not shown as the current table.
void ProductionTool::open_scan_folder() {
    if (_scan_device_order.isEmpty()) {
        log_warn(QStringLiteral("No scan data to open."));
        return;
    }
    // An absolute path names the same file whatever directory the opening program works in.
    const QString path = QFileInfo(_scan_export_path()).absoluteFilePath();
    const QString error = write_file_safely(path, scan_export_csv(_get_scan_table_data()));
    if (!error.isEmpty()) {
        log_err(QStringLiteral("Open data failed: %1").arg(error));
        return;
    }
#ifdef _WIN32
    const QString open_error = open_with_associated_application(path);
    if (!open_error.isEmpty())
        log_err(QStringLiteral("Open data failed: %1").arg(open_error));
#else
    // The path goes to the program as one argument; no shell ever sees it.
    if (!QProcess::startDetached(_file_open_command, {path}))
        log_err(QStringLiteral("Open data failed: cannot start %1").arg(_file_open_command));
#endif
}

}  // namespace korvane
