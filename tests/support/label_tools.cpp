#include "support/label_tools.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QStringList>
#ifdef _WIN32
#include <windows.h>
#endif

#include "support/wine.h"

namespace korvane::label_tools {

namespace {

// Under Wine the tools are the Linux ones: a Windows program starts them by their path
// on Wine's Z: drive (the Linux root), and hands them Linux file names.
QString program(const char *tool) {
    const QString name = QString::fromLatin1(tool);
    return wine::running_under_wine() ? QStringLiteral("Z:/usr/bin/") + name : name;
}

QString file_name(const QString &path) {
#ifdef _WIN32
    if (wine::running_under_wine()) {
        using ToUnix = char *(__cdecl *)(const wchar_t *);
        static const auto to_unix = reinterpret_cast<ToUnix>(
            reinterpret_cast<void *>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
        const std::wstring native = QDir::toNativeSeparators(path).toStdWString();
        if (char *unix_name = to_unix ? to_unix(native.c_str()) : nullptr) {
            const QString result = QString::fromUtf8(unix_name);
            HeapFree(GetProcessHeap(), 0, unix_name);
            return result;
        }
    }
#endif
    return path;
}

QByteArray run(const char *tool, const QStringList &arguments) {
    QProcess process;
    process.start(program(tool), arguments);
    if (!process.waitForFinished(30000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        return QByteArray();
    return process.readAllStandardOutput();
}

}  // namespace

QString missing_tools() {
    QStringList missing;
    for (const char *tool : {"zbarimg", "pdfinfo", "pdftotext", "pdftoppm"}) {
        const QString path = program(tool);
        if (wine::running_under_wine() ? !QFileInfo(path).isFile() : QStandardPaths::findExecutable(path).isEmpty())
            missing << QString::fromLatin1(tool);
    }
    return missing.join(QStringLiteral(", "));
}

QString decode_qr(const QString &png_path) {
    QByteArray out = run("zbarimg", {QStringLiteral("--raw"), QStringLiteral("-q"), file_name(png_path)});
    if (out.endsWith('\n'))
        out.chop(1);
    return QString::fromUtf8(out);
}

QMap<QString, QString> pdf_info(const QString &pdf_path) {
    QMap<QString, QString> info;
    const QString out = QString::fromUtf8(run("pdfinfo", {file_name(pdf_path)}));
    for (const QString &line : out.split(QLatin1Char('\n'))) {
        const int colon = line.indexOf(QLatin1Char(':'));
        if (colon > 0)
            info.insert(line.left(colon).trimmed(), line.mid(colon + 1).trimmed());
    }
    return info;
}

QString pdf_text(const QString &pdf_path) {
    return QString::fromUtf8(
        run("pdftotext", {QStringLiteral("-enc"), QStringLiteral("UTF-8"), file_name(pdf_path), QStringLiteral("-")}));
}

QStringList pdf_pages_as_png(const QString &pdf_path, const QString &folder, int dpi) {
    const QString prefix = file_name(folder) + QStringLiteral("/page");
    run("pdftoppm", {QStringLiteral("-r"), QString::number(dpi), QStringLiteral("-png"), file_name(pdf_path), prefix});
    QDir dir(folder);
    QStringList pages;
    // pdftoppm pads the page number to the width of the page count: page-1 or page-01.
    const QStringList names = dir.entryList({QStringLiteral("page-*.png")}, QDir::Files, QDir::Name);
    for (const QString &name : names)
        pages.append(dir.filePath(name));
    return pages;
}

QString without_blanks(const QString &text) {
    QString out = text;
    out.remove(QRegularExpression(QStringLiteral("\\s")));
    return out;
}

}  // namespace korvane::label_tools
