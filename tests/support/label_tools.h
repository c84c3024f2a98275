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
// Under Wine, the Windows build's suite uses the Linux tools (by their path on Z:).
QString missing_tools();

// The text with all white space removed: a value the label breaks over two lines, or
// that pdftotext spaces out, is still found whole.
QString without_blanks(const QString &text);

}  // namespace korvane::label_tools
