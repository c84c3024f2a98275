// The scan table's exports: the four buttons at the right of the Discover tab's toolbar.
// Every file is written whole and crash-safely; a failure leaves the earlier file as it was.
#include "window/discover_tab.h"

#include <QDateTime>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QProcess>
#ifdef _WIN32
#include <QDesktopServices>
#include <QUrl>
#endif

#include "records/log.h"
#include "records/safe_write.h"
#include "window/scan_document.h"
#include "window/scan_rows.h"

namespace korvane {

namespace {

const char *const SCAN_EXPORT_FILE = "scan_devices.csv";

// "{base}_{YYYYMMDD_HHMMSS}.{suffix}", without a directory.
QString proposed_name(const char *base, const char *suffix = "csv") {
    return QStringLiteral("%1_%2.%3")
        .arg(QLatin1String(base), QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd_HHmmss")),
             QLatin1String(suffix));
}

QString shown(const QString &path) { return QDir::toNativeSeparators(path); }

#ifdef _WIN32
// Empty on success, else why the file could not be opened.
QString open_with_associated_application(const QString &path) {
    if (QDesktopServices::openUrl(QUrl::fromLocalFile(path)))
        return QString();
    return QStringLiteral("no application could open %1").arg(shown(path));
}
#endif

}  // namespace

QString DiscoverTab::ask_export_path(const QString &title, const QString &proposed, const QString &filters) {
    if (device_order_.isEmpty()) {
        log_.warn(QStringLiteral("No scan data to save"));
        return QString();
    }
    return QFileDialog::getSaveFileName(window(), title, proposed, filters);
}

QString DiscoverTab::scan_export_path() const {
    return QDir(program_dir_).filePath(QString::fromLatin1(SCAN_EXPORT_FILE));
}

QList<QList<QPair<QString, QString>>> DiscoverTab::export_rows() const {
    return scan_export_rows(device_order_, device_info_);
}

bool DiscoverTab::write_export(const QString &path, const QByteArray &content, const QString &failure_text) {
    const QString error = write_file_safely(path, content);
    if (error.isEmpty())
        return true;
    log_.err(failure_text.arg(error));
    return false;
}

void DiscoverTab::save_scan_to_csv() {
    const QString path = ask_export_path(QStringLiteral("Save CSV"), proposed_name("scan_devices"),
                                         QStringLiteral("CSV Files (*.csv)"));
    if (path.isEmpty())
        return;
    const auto rows = export_rows();
    if (!write_export(path, scan_export_csv(rows), QStringLiteral("Save CSV failed: %1")))
        return;
    log_.ok(QStringLiteral("Saved %1 devices to CSV: %2").arg(QString::number(rows.size()), shown(path)));
}

void DiscoverTab::save_scan_to_excel() {
    const QString path = ask_export_path(QStringLiteral("Save Excel CSV"), proposed_name("scan_devices"),
                                         QStringLiteral("CSV Files (*.csv);;All Files (*)"));
    if (path.isEmpty())
        return;
    const auto rows = export_rows();
    if (!write_export(path, scan_export_csv(rows), QStringLiteral("Save Excel failed: %1")))
        return;
    log_.ok(QStringLiteral("Saved %1 devices to: %2").arg(QString::number(rows.size()), shown(path)));
#ifdef _WIN32
    const QString open_error = open_with_associated_application(path);
    if (!open_error.isEmpty())
        log_.err(QStringLiteral("Save Excel failed: %1").arg(open_error));
#endif
}

void DiscoverTab::save_scan_backup() {
    const QString path = ask_export_path(QStringLiteral("Save Scan Backup"), proposed_name("scan_backup", "json"),
                                         QStringLiteral("JSON Files (*.json);;CSV Files (*.csv);;All Files (*.*)"));
    if (path.isEmpty())
        return;
    // The name alone decides the format, whatever filter was picked in the dialog.
    const bool as_csv = path.endsWith(QStringLiteral(".csv"), Qt::CaseInsensitive);
    const QByteArray content = as_csv ? scan_export_csv(export_rows())
                                      : scan_document(device_order_, device_info_, QDateTime::currentDateTime());
    if (!write_export(path, content, QStringLiteral("Save backup failed: %1")))
        return;
    log_.ok((as_csv ? QStringLiteral("Backup saved as CSV: %1") : QStringLiteral("Backup saved: %1")).arg(shown(path)));
}

void DiscoverTab::open_scan_folder() {
    if (device_order_.isEmpty()) {
        log_.warn(QStringLiteral("No scan data to open."));
        return;
    }
    const QString path = QFileInfo(scan_export_path()).absoluteFilePath();
    const QString error = write_file_safely(path, scan_export_csv(export_rows()));
    if (!error.isEmpty()) {
        log_.err(QStringLiteral("Open data failed: %1").arg(error));
        return;
    }
#ifdef _WIN32
    const QString open_error = open_with_associated_application(path);
    if (!open_error.isEmpty())
        log_.err(QStringLiteral("Open data failed: %1").arg(open_error));
#else
    // The path goes to the program as one argument; no shell ever sees it.
    if (!QProcess::startDetached(file_open_command_, {path}))
        log_.err(QStringLiteral("Open data failed: cannot start %1").arg(file_open_command_));
#endif
}

}  // namespace korvane
