/*
 * Runs command-line programs on finished label files and returns what they print or write as Qt
 * values. The readers share run(), which turns a failed start, a time-out, a crash or a non-zero
 * exit code into empty output. Callers thus get an empty result, never a reason, and
 * missing_tools() tells an absent program beforehand.
 */
#include "support/label_tools.h"

#include <QDir>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QStringList>

#include "support/waits.h"

namespace korvane::label_tools {

namespace {

QByteArray run(const QString &program, const QStringList &arguments) {
    QProcess process;
    process.start(program, arguments);
    // A program that cannot be started makes waitForFinished() return false too. What was printed
    // before a failure is dropped, so a partial answer never passes for a whole one.
    if (!process.waitForFinished(waits::EVENT_MS) || process.exitStatus() != QProcess::NormalExit ||
        process.exitCode() != 0)
        return QByteArray();
    return process.readAllStandardOutput();
}

}  // namespace

QString missing_tools() {
    QStringList missing;
    for (const char *tool : {"zbarimg", "pdfinfo", "pdftotext", "pdftoppm"}) {
        if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty())
            missing << QString::fromLatin1(tool);
    }
    return missing.join(QStringLiteral(", "));
}

QString decode_qr(const QString &png_path) {
    QByteArray out = run(QStringLiteral("zbarimg"), {QStringLiteral("--raw"), QStringLiteral("-q"), png_path});
    // Takes off one line break only, so one that belongs to the code's own text stays.
    if (out.endsWith('\n'))
        out.chop(1);
    return QString::fromUtf8(out);
}

QMap<QString, QString> pdf_info(const QString &pdf_path) {
    QMap<QString, QString> info;
    const QString out = QString::fromUtf8(run(QStringLiteral("pdfinfo"), {pdf_path}));
    for (const QString &line : out.split(QLatin1Char('\n'))) {
        // Splitting at the first colon keeps later ones in the value: "CreationDate: Mon 10:20:30"
        // gives "CreationDate" and "Mon 10:20:30".
        const int colon = line.indexOf(QLatin1Char(':'));
        if (colon > 0)
            info.insert(line.left(colon).trimmed(), line.mid(colon + 1).trimmed());
    }
    return info;
}

// The last argument, "-", sends the text to stdout, where run() collects it.
QString pdf_text(const QString &pdf_path) {
    return QString::fromUtf8(run(QStringLiteral("pdftotext"),
                                 {QStringLiteral("-enc"), QStringLiteral("UTF-8"), pdf_path, QStringLiteral("-")}));
}

QStringList pdf_pages_as_png(const QString &pdf_path, const QString &folder, int dpi) {
    const QString prefix = folder + QStringLiteral("/page");
    run(QStringLiteral("pdftoppm"),
        {QStringLiteral("-r"), QString::number(dpi), QStringLiteral("-png"), pdf_path, prefix});
    // The pages are found by listing the folder, so it must hold no page-*.png from an earlier
    // call.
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
