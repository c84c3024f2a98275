#include "labels/label_renderer.h"

#include <QBuffer>
#include <QFont>
#include <QFontMetricsF>
#include <QHash>
#include <QMutex>
#include <QMutexLocker>
#include <QPageLayout>
#include <QPageSize>
#include <QPagedPaintDevice>
#include <QPainter>
#include <QPainterPath>
#include <QPdfWriter>
#include <QPrinter>
#include <algorithm>
#include <cmath>
#include <qrcodegen.hpp>

#include "protocol/time_text.h"

namespace korvane {

namespace {

// The label is drawn in hundredths of a millimetre, so that font sizes, which Qt takes
// as whole pixels, can be given finely.
constexpr double UNITS_PER_MM = 100.0;
constexpr double WIDTH = LABEL_WIDTH_MM * UNITS_PER_MM;
constexpr double HEIGHT = LABEL_HEIGHT_MM * UNITS_PER_MM;

// Nothing is drawn nearer than 2 mm to the label's edge: a thermal printer places its
// print within about 1 mm of where the label is, and a character or a module cut by the
// edge makes the label unreadable.
constexpr double EDGE = 200;

// The QR code fills a square at the left, its four-module quiet zone included; the
// text column takes the rest. A code with many modules draws them smaller, so that its
// quiet zone never gets narrower than the edge margin.
constexpr double QR_SIDE = 2600;
constexpr double QR_TOP = (HEIGHT - QR_SIDE) / 2;
constexpr int QR_QUIET_MODULES = 4;
constexpr double TEXT_LEFT = QR_SIDE + 50;
constexpr double TEXT_RIGHT = WIDTH - EDGE;
constexpr double TEXT_TOP = EDGE;
constexpr double TEXT_BOTTOM = HEIGHT - EDGE;
constexpr double LINE_GAP = 40;

// A text shrinks to fit its width down to this share of its size; below that it takes
// a second line where it may, and is shortened with an ellipsis only past that. The
// internal code, which tells units apart by its end, may shrink further.
constexpr double MIN_SHRINK = 0.55;
constexpr double MIN_SHRINK_CODE = 0.4;

constexpr double LABEL_GAP_MM = 2.0;

QrMatrix encode_qr(const QString &text);

QFont label_font(double pixel_size, bool bold) {
    QFont font(QStringLiteral("Microsoft YaHei"));
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(std::max(1, static_cast<int>(std::lround(pixel_size))));
    font.setBold(bold);
    font.setHintingPreference(QFont::PreferNoHinting);
    return font;
}

// One fact of the label: its name (for a warning), text, size, weight, how many lines
// it may take, how far it may shrink and where it is cut when it still does not fit.
struct LabelFact {
    QString name;
    QString text;
    double size;
    bool bold;
    int max_lines;
    bool inverted;  // white on black: a status that is not "OK"
    double min_shrink = MIN_SHRINK;
    Qt::TextElideMode elide = Qt::ElideRight;
};

struct FittedText {
    QFont font;
    QStringList lines;
    double line_height = 0;
    bool cut = false;  // a line was shortened with an ellipsis
};

// Where to break a text in two: where the wider half is narrowest, preferring a place
// after a "-" or a blank when that makes the wider half at most a little wider; never
// inside a surrogate pair.
QStringList split_in_two(const QString &text, const QFontMetricsF &metrics) {
    int best = -1;
    double best_width = 0;
    int best_separator = -1;
    double separator_width = 0;
    for (int cut = 1; cut < text.size(); ++cut) {
        if (text.at(cut).isLowSurrogate())
            continue;
        const double w = std::max(metrics.horizontalAdvance(text.left(cut)), metrics.horizontalAdvance(text.mid(cut)));
        if (best < 0 || w < best_width) {
            best = cut;
            best_width = w;
        }
        const QChar before = text.at(cut - 1);
        if ((before == QLatin1Char('-') || before == QLatin1Char(' ')) && (best_separator < 0 || w < separator_width)) {
            best_separator = cut;
            separator_width = w;
        }
    }
    if (best < 0)
        return {text, QString()};
    if (best_separator >= 0 && separator_width <= best_width * 1.15)
        best = best_separator;
    return {text.left(best), text.mid(best)};
}

double widest(const QFontMetricsF &metrics, const QStringList &lines) {
    double w = 0;
    for (const QString &line : lines)
        w = std::max(w, metrics.horizontalAdvance(line));
    return w;
}

// `scale` shrinks every text of a label alike when together they are too tall.
FittedText fit_text(const LabelFact &fact, double width, double scale) {
    FittedText fitted;
    const QString text = label_display_text(fact.text);
    const double wanted = fact.size * scale;
    const double smallest = wanted * fact.min_shrink;
    for (int count = 1; count <= fact.max_lines; ++count) {
        const QStringList lines = count == 1 ? QStringList{text}
                                             : split_in_two(text, QFontMetricsF(label_font(wanted, fact.bold)));
        double size = wanted;
        const double natural = widest(QFontMetricsF(label_font(size, fact.bold)), lines);
        if (natural > width)
            size = std::max(smallest, wanted * width / natural);
        QFont font = label_font(size, fact.bold);
        // Advances do not grow exactly in step with the size: step down until it fits.
        while (widest(QFontMetricsF(font), lines) > width && font.pixelSize() > smallest)
            font.setPixelSize(font.pixelSize() - 1);
        const QFontMetricsF metrics(font);
        if (widest(metrics, lines) <= width || count == fact.max_lines) {
            fitted.font = font;
            for (const QString &line : lines) {
                const QString shown = metrics.elidedText(line, fact.elide, width);
                fitted.cut = fitted.cut || shown != line;
                fitted.lines.append(shown);
            }
            fitted.line_height = metrics.height();
            return fitted;
        }
    }
    return fitted;
}

void paint_qr(QPainter &painter, const QrMatrix &qr, const QRectF &square) {
    if (qr.size == 0) {
        painter.setFont(label_font(220, false));
        painter.drawText(square, Qt::AlignCenter, QStringLiteral("QR: 内容过长"));
        return;
    }
    const double module = std::min(square.width() / (qr.size + 2 * QR_QUIET_MODULES),
                                   (square.width() - 2 * EDGE) / qr.size);
    const double quiet = (square.width() - qr.size * module) / 2;
    const double left = square.left() + quiet;
    const double top = square.top() + quiet;
    // One path of horizontal runs: a single fill leaves no seams between modules.
    QPainterPath path;
    path.setFillRule(Qt::WindingFill);
    for (int y = 0; y < qr.size; ++y) {
        int x = 0;
        while (x < qr.size) {
            if (!qr.at(x, y)) {
                ++x;
                continue;
            }
            const int start = x;
            while (x < qr.size && qr.at(x, y))
                ++x;
            path.addRect(QRectF(left + start * module, top + y * module, (x - start) * module, module));
        }
    }
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.setPen(Qt::NoPen);
    painter.fillPath(path, Qt::black);
    painter.restore();
}

QList<LabelFact> label_texts(const LabelModel &label) {
    QList<LabelFact> facts;
    // Units differ at the end of their internal code and MAC: a cut keeps both ends.
    facts.append(
        {QStringLiteral("内部编号"), label.internal_code, 420, true, 1, false, MIN_SHRINK_CODE, Qt::ElideMiddle});
    facts.append({QStringLiteral("状态"), label.status, 300, true, 1, !label.is_ok()});
    facts.append({QStringLiteral("MAC"), label.mac, 240, false, 1, false, MIN_SHRINK, Qt::ElideMiddle});
    facts.append({QStringLiteral("PN"), label.part_number, 240, false, 2, false});
    if (!label.new_ip.isEmpty())
        facts.append({QStringLiteral("IP"), QStringLiteral("IP ") + label.new_ip, 240, false, 1, false});
    if (label.date.isValid())
        facts.append({QStringLiteral("日期"), time_text(label.date, "yyyy-MM-dd"), 220, false, 1, false});
    return facts;
}

// The height a fitted text takes; an inverted one with its box's extra below each line.
double text_height(const LabelFact &fact, const FittedText &text) {
    return (text.line_height + (fact.inverted ? 30 : 0)) * text.lines.size();
}

// The label's texts fitted to the text column, all of them smaller when together they
// would run past its bottom.
QList<FittedText> fit_texts(const QList<LabelFact> &facts) {
    const double width = TEXT_RIGHT - TEXT_LEFT;
    QList<FittedText> fitted;
    double scale = 1.0;
    for (int attempt = 0; attempt < 4; ++attempt) {
        fitted.clear();
        double total = LINE_GAP * (facts.size() - 1);
        for (const LabelFact &fact : facts) {
            // An inverted status keeps a margin inside its black box.
            fitted.append(fit_text(fact, fact.inverted ? width - 60 : width, scale));
            total += text_height(fact, fitted.last());
        }
        if (total <= TEXT_BOTTOM - TEXT_TOP)
            break;
        scale *= (TEXT_BOTTOM - TEXT_TOP) / total * 0.98;
    }
    return fitted;
}

}  // namespace

QrMatrix label_qr_matrix(const QString &text) {
    // Choosing the mask takes most of a label's drawing time, and a batch's PDF draws
    // every earlier label again after each unit: remember the recent codes. One memory
    // for all threads, behind a lock: a thread_local with a destructor is freed before
    // its destructor runs when a thread of the mingw-w64 build ends, which corrupts the
    // heap each time the label writer's thread finishes.
    static QMutex lock;
    static QHash<QString, QrMatrix> recent;
    {
        const QMutexLocker locked(&lock);
        const auto known = recent.constFind(text);
        if (known != recent.constEnd())
            return *known;
    }
    // Encoded outside the lock: the window's thread and the writer's need not wait on
    // each other's codes.
    const QrMatrix matrix = encode_qr(text);
    const QMutexLocker locked(&lock);
    if (recent.size() >= 2048)
        recent.clear();
    recent.insert(text, matrix);
    return matrix;
}

namespace {

QrMatrix encode_qr(const QString &text) {
    const QByteArray utf8 = text.toUtf8();
    const std::vector<std::uint8_t> bytes(utf8.begin(), utf8.end());
    std::vector<qrcodegen::QrSegment> segments;
    const bool ascii = std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b < 0x80; });
    if (!ascii)
        segments.push_back(qrcodegen::QrSegment::makeEci(26));
    segments.push_back(qrcodegen::QrSegment::makeBytes(bytes));

    QrMatrix matrix;
    for (const auto ecc : {qrcodegen::QrCode::Ecc::MEDIUM, qrcodegen::QrCode::Ecc::LOW}) {
        try {
            const qrcodegen::QrCode qr = qrcodegen::QrCode::encodeSegments(segments, ecc);
            matrix.size = qr.getSize();
            matrix.dark.resize(static_cast<size_t>(matrix.size) * matrix.size);
            for (int y = 0; y < matrix.size; ++y)
                for (int x = 0; x < matrix.size; ++x)
                    matrix.dark[static_cast<size_t>(y) * matrix.size + x] = qr.getModule(x, y);
            return matrix;
        } catch (const qrcodegen::data_too_long &) {
        }
    }
    return matrix;
}

}  // namespace

QStringList paint_label(QPainter &painter, const LabelModel &label) {
    QStringList warnings;
    painter.save();
    painter.scale(1.0 / UNITS_PER_MM, 1.0 / UNITS_PER_MM);
    painter.fillRect(QRectF(0, 0, WIDTH, HEIGHT), Qt::white);
    const QrMatrix qr = label_qr_matrix(label_qr_text(label));
    if (qr.size == 0)
        warnings.append(QStringLiteral("QR: 内容过长"));
    paint_qr(painter, qr, QRectF(0, QR_TOP, QR_SIDE, QR_SIDE));

    const double width = TEXT_RIGHT - TEXT_LEFT;
    const QList<LabelFact> facts = label_texts(label);
    const QList<FittedText> fitted = fit_texts(facts);
    double total = LINE_GAP * (fitted.size() - 1);
    for (int i = 0; i < fitted.size(); ++i) {
        total += text_height(facts.at(i), fitted.at(i));
        if (fitted.at(i).cut)
            warnings.append(QStringLiteral("%1 被截断（…）").arg(facts.at(i).name));
    }

    double y = TEXT_TOP + std::max(0.0, (TEXT_BOTTOM - TEXT_TOP - total) / 2);
    painter.setPen(Qt::black);
    for (int i = 0; i < fitted.size(); ++i) {
        const FittedText &text = fitted.at(i);
        painter.setFont(text.font);
        for (const QString &line : text.lines) {
            QRectF box(TEXT_LEFT, y, width, text.line_height);
            if (facts.at(i).inverted) {
                const double w = QFontMetricsF(text.font).horizontalAdvance(line) + 60;
                // A little below the line too: an underscore stays inside the box.
                painter.fillRect(QRectF(TEXT_LEFT, y, std::min(w, width), text.line_height + 30), Qt::black);
                painter.setPen(Qt::white);
                box.adjust(30, 0, 0, 0);
                y += 30;
            }
            // Plain text only: whatever a field holds is drawn as its characters.
            painter.drawText(box, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, line);
            painter.setPen(Qt::black);
            y += text.line_height;
        }
        y += LINE_GAP;
    }
    painter.restore();
    return warnings;
}

QList<LabelPlacement> label_layout(const QSizeF &area_mm, int count) {
    QList<LabelPlacement> placements;
    const double w = area_mm.width();
    const double h = area_mm.height();
    const int columns = static_cast<int>(std::floor((w + LABEL_GAP_MM) / (LABEL_WIDTH_MM + LABEL_GAP_MM)));
    const int rows = static_cast<int>(std::floor((h + LABEL_GAP_MM) / (LABEL_HEIGHT_MM + LABEL_GAP_MM)));
    if (columns * rows >= 2) {
        const int per_page = columns * rows;
        for (int i = 0; i < count; ++i) {
            const int slot = i % per_page;
            LabelPlacement p;
            p.page = i / per_page;
            p.origin_mm = QPointF((slot % columns) * (LABEL_WIDTH_MM + LABEL_GAP_MM),
                                  (slot / columns) * (LABEL_HEIGHT_MM + LABEL_GAP_MM));
            placements.append(p);
        }
        return placements;
    }

    LabelPlacement single;
    if (w > 0 && h > 0) {
        const double flat = std::min(w / LABEL_WIDTH_MM, h / LABEL_HEIGHT_MM);
        const double turned = std::min(w / LABEL_HEIGHT_MM, h / LABEL_WIDTH_MM);
        single.rotated = turned > flat;
        single.scale = std::max(flat, turned);
        const double used_w = (single.rotated ? LABEL_HEIGHT_MM : LABEL_WIDTH_MM) * single.scale;
        const double used_h = (single.rotated ? LABEL_WIDTH_MM : LABEL_HEIGHT_MM) * single.scale;
        single.origin_mm = QPointF((w - used_w) / 2, (h - used_h) / 2);
    }
    for (int i = 0; i < count; ++i) {
        single.page = i;
        placements.append(single);
    }
    return placements;
}

QString paint_labels(QPagedPaintDevice *device, const QList<LabelModel> &labels, QList<QStringList> *warnings) {
    if (warnings)
        warnings->clear();
    QPainter painter;
    if (!painter.begin(device))
        return QStringLiteral("the output could not be opened for painting");
    painter.setRenderHint(QPainter::TextAntialiasing, true);
    const QSizeF area = device->pageLayout().paintRect(QPageLayout::Millimeter).size();
    const double per_mm_x = device->logicalDpiX() / 25.4;
    const double per_mm_y = device->logicalDpiY() / 25.4;
    const QList<LabelPlacement> placements = label_layout(area, labels.size());
    int page = 0;
    for (int i = 0; i < labels.size(); ++i) {
        const LabelPlacement &p = placements.at(i);
        if (p.page != page) {
            if (!device->newPage()) {
                painter.end();
                return QStringLiteral("a new page could not be started");
            }
            page = p.page;
        }
        painter.save();
        painter.scale(per_mm_x, per_mm_y);
        painter.translate(p.origin_mm);
        if (p.rotated) {
            painter.translate(LABEL_HEIGHT_MM * p.scale, 0);
            painter.rotate(90);
        }
        painter.scale(p.scale, p.scale);
        const QStringList drawn = paint_label(painter, labels.at(i));
        if (warnings)
            warnings->append(drawn);
        painter.restore();
    }
    if (!painter.end())
        return QStringLiteral("the output could not be finished");
    return QString();
}

QString print_labels(QPrinter &printer, const QList<LabelModel> &labels, QList<QStringList> *warnings) {
    const QString error = paint_labels(&printer, labels, warnings);
    if (!error.isEmpty())
        return QStringLiteral("printer %1: %2").arg(printer.printerName(), error);
    if (printer.printerState() == QPrinter::Error || printer.printerState() == QPrinter::Aborted)
        return QStringLiteral("printer %1 reported an error").arg(printer.printerName());
    return QString();
}

QByteArray labels_pdf(const QList<LabelModel> &labels, QString *error, QList<QStringList> *warnings) {
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    {
        QPdfWriter writer(&buffer);
        writer.setPageSize(QPageSize(QSizeF(LABEL_WIDTH_MM, LABEL_HEIGHT_MM), QPageSize::Millimeter,
                                     QStringLiteral("Label 50 x 30 mm"), QPageSize::ExactMatch));
        writer.setPageMargins(QMarginsF(0, 0, 0, 0), QPageLayout::Millimeter);
        writer.setTitle(QStringLiteral("Korvane labels"));
        writer.setCreator(QStringLiteral("Korvane Production Tool"));
        const QString why = paint_labels(&writer, labels, warnings);
        if (error)
            *error = why;
        if (!why.isEmpty())
            return QByteArray();
    }
    return buffer.data();
}

QImage label_image(const LabelModel &label, int dpi) {
    const double per_mm = dpi / 25.4;
    QImage image(static_cast<int>(std::lround(LABEL_WIDTH_MM * per_mm)),
                 static_cast<int>(std::lround(LABEL_HEIGHT_MM * per_mm)), QImage::Format_RGB32);
    const int per_metre = static_cast<int>(std::lround(dpi / 0.0254));
    image.setDotsPerMeterX(per_metre);
    image.setDotsPerMeterY(per_metre);
    image.fill(Qt::white);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::TextAntialiasing, true);
    painter.scale(per_mm, per_mm);
    paint_label(painter, label);
    return image;
}

}  // namespace korvane
