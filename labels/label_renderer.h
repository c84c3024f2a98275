#pragma once
// Drawing labels: a 50 x 30 mm label with its QR code as filled squares and its facts as
// plain text, on any paint device, and labels laid out on the pages of a printer or a
// PDF. No widgets.

#include <QByteArray>
#include <QImage>
#include <QList>
#include <QPointF>
#include <QSizeF>
#include <QString>
#include <QStringList>
#include <vector>

#include "labels/label_text.h"

class QPagedPaintDevice;
class QPainter;
class QPrinter;

namespace korvane {

constexpr double LABEL_WIDTH_MM = 50.0;
constexpr double LABEL_HEIGHT_MM = 30.0;

// A QR code's modules, row by row; empty (size 0) when the text is too long for any.
struct QrMatrix {
    int size = 0;
    std::vector<bool> dark;
    bool at(int x, int y) const { return dark[static_cast<size_t>(y) * size + x]; }
};

// The QR code of a label's text: error correction level M (L when the text needs it),
// and a UTF-8 marker (ECI 26) in front when the text is not plain ASCII, so that
// readers do not guess another encoding for Chinese text.
QrMatrix label_qr_matrix(const QString &text);

// Draws one label with its top left corner at the painter's origin, in millimetres
// (the painter's transform maps 1 unit to 1 mm). Nothing is drawn within 2 mm of the
// label's edge. Returns what could not be drawn as asked, for the operator: "QR: 内容过长"
// when the QR text is too long for any QR code, "<fact> 被截断（…）" for a text cut with
// an ellipsis (the internal code and the MAC are cut in the middle, so that their ends,
// which tell units apart, still show); empty for a label drawn whole.
QStringList paint_label(QPainter &painter, const LabelModel &label);

// Where a label goes on a page: its top left corner in millimetres from the top left of
// the printable area, the factor it is drawn at, and whether it is turned a quarter to
// the right (drawn upright along the page's height).
struct LabelPlacement {
    int page = 0;
    QPointF origin_mm;
    double scale = 1.0;
    bool rotated = false;
};

// The placements of `count` labels on pages whose printable area is `area_mm`. A page
// that holds two or more labels at their true size gets a grid of them, 2 mm apart, in
// reading order (a sheet of labels on an office printer). Otherwise each label has a
// page of its own, scaled to fill it and centred, turned when the page is upright
// (a label roll loaded the other way round).
QList<LabelPlacement> label_layout(const QSizeF &area_mm, int count);

// Paints the labels onto the device's pages by label_layout. The device's painting
// starts and ends here; for a printer that is one print job, accepted only when the
// painting could begin and its end succeeded. Returns why it failed, or empty text;
// `warnings` receives paint_label's warnings, one list per label.
QString paint_labels(QPagedPaintDevice *device, const QList<LabelModel> &labels,
                     QList<QStringList> *warnings = nullptr);

// Prints the labels on the printer as one job, waiting for nothing; empty text on
// success, else the reason.
QString print_labels(QPrinter &printer, const QList<LabelModel> &labels, QList<QStringList> *warnings = nullptr);

// A PDF with one 50 x 30 mm page per label; empty, with the reason in `error`, when it
// could not be drawn.
QByteArray labels_pdf(const QList<LabelModel> &labels, QString *error = nullptr,
                      QList<QStringList> *warnings = nullptr);

// One label as a picture at `dpi` dots per inch, on white.
QImage label_image(const LabelModel &label, int dpi);

}  // namespace korvane
