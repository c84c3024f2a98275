#pragma once
// Reading labels back with real tools: zbarimg decodes a QR code from a picture,
// pdfinfo and pdftotext (poppler) tell a PDF's pages and text. Each tool runs as a
// process with an argument list; a tool that is missing or fails gives nothing.

#include <QMap>
#include <QString>
#include <QStringList>

namespace korvane::label_tools {

// The text of the QR code in the picture at `png_path` (zbarimg --raw -q), without the
// line break zbarimg ends it with; empty when nothing was decoded.
QString decode_qr(const QString &png_path);

// pdfinfo's "Key: value" lines, keys as printed ("Pages", "Page size", ...).
QMap<QString, QString> pdf_info(const QString &pdf_path);

// pdftotext's text of the whole file, page after page ("\f" between pages).
QString pdf_text(const QString &pdf_path);

// Each page of the PDF as a PNG picture at `dpi` in `folder` (pdftoppm), in page order.
QStringList pdf_pages_as_png(const QString &pdf_path, const QString &folder, int dpi = 300);

// The tools above that cannot be found ("zbarimg, pdftoppm"); empty when all are there.
// The Windows build's suite runs under Wine, which does not see the Linux tools.
QString missing_tools();

// Skips the rest of the running test, saying which tools are missing, when any is: what
// comes before it (the file written, its name) is still checked.
#define SKIP_REST_WITHOUT_LABEL_TOOLS()                                                                          \
    do {                                                                                                         \
        const QString missing_ = korvane::label_tools::missing_tools();                                          \
        if (!missing_.isEmpty())                                                                                 \
            QSKIP(qPrintable(QStringLiteral("the labels' file is written; reading it back needs ") + missing_)); \
    } while (false)

// The text with all white space removed: a value the label breaks over two lines, or
// that pdftotext spaces out, is still found whole.
QString without_blanks(const QString &text);

}  // namespace korvane::label_tools
