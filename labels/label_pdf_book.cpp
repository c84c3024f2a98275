/*
 * Builds one PDF from many small ones by reading each back, renumbering its objects and joining
 * the bytes. add() passes labels in groups to draw_group(), which has labels_pdf() draw them,
 * splits the result with parse_pdf() and rewrites its references with renumbered(). The
 * constructor fixes the start of the document; pieces() works out the absolute offsets and
 * rebuilds the end from the groups. Object numbers must run without gaps from group to group,
 * because both next_number() and the cross-reference table rely on it.
 */
#include "labels/label_pdf_book.h"

#include <QRegularExpression>
#include <algorithm>
#include <map>

#include "labels/label_renderer.h"

namespace korvane {

namespace {

// The document's own objects; the groups' objects come after them.
constexpr int CATALOG = 1;
constexpr int ROOT_PAGES = 2;
constexpr int INFO = 3;
constexpr int FIRST_GROUP_NUMBER = 4;

const char *const UNREADABLE = "the labels' PDF could not be read back";

QByteArray object_header(int number) { return QByteArray::number(number) + " 0 obj\n"; }

// The number after `key` in `text` ("/Root 2 0 R" gives 2), or -1.
int reference_after(const QByteArray &text, const QByteArray &key, int from = 0) {
    const int at = text.indexOf(key, from);
    if (at < 0)
        return -1;
    int i = at + key.size();
    while (i < text.size() && text.at(i) == ' ')
        ++i;
    int value = 0;
    int digits = 0;
    for (; i < text.size() && text.at(i) >= '0' && text.at(i) <= '9'; ++i, ++digits)
        value = value * 10 + (text.at(i) - '0');
    // Counting digits tells a real 0 from a key with no number after it.
    return digits > 0 ? value : -1;
}

// The objects of a PDF as QPdfWriter writes it (one classic cross-reference table):
// each object's bytes by its number, and the numbers of the catalog and the info.
struct ParsedPdf {
    // Ordered by number: draw_group() gives out the new numbers in this order.
    std::map<int, QByteArray> objects;
    int catalog = -1;
    int info = -1;
};

bool parse_pdf(const QByteArray &pdf, ParsedPdf *parsed) {
    const int startxref = pdf.lastIndexOf("startxref");
    if (startxref < 0)
        return false;
    const qint64 xref = reference_after(pdf, "startxref\n", startxref);
    if (xref <= 0 || xref >= pdf.size() || !pdf.mid(int(xref)).startsWith("xref\n0 "))
        return false;
    // Searching from 5 characters on skips the line end of "xref" itself, so this finds the end of
    // the "0 N" line, whose N starts at 7.
    int line_end = pdf.indexOf('\n', int(xref) + 5);
    const int count = pdf.mid(int(xref) + 7, line_end - int(xref) - 7).trimmed().toInt();
    std::vector<std::pair<qint64, int>> starts;  // offset, number
    for (int number = 0; number < count; ++number) {
        const int begin = line_end + 1;
        line_end = pdf.indexOf('\n', begin);
        if (line_end < 0)
            return false;
        const QList<QByteArray> fields = pdf.mid(begin, line_end - begin).simplified().split(' ');
        if (fields.size() < 3)
            return false;
        // Entry 0 heads the list of free numbers and is no object; entries not marked "n" are
        // skipped too.
        if (number > 0 && fields.at(2) == "n")
            starts.emplace_back(fields.at(0).toLongLong(), number);
    }
    const int trailer = pdf.indexOf("trailer", line_end);
    if (trailer < 0)
        return false;
    parsed->catalog = reference_after(pdf, "/Root", trailer);
    parsed->info = reference_after(pdf, "/Info", trailer);
    // The table is in number order, but an object's end is known only from the next one's start in
    // the file, so sort by offset. The last object ends where the table begins.
    std::sort(starts.begin(), starts.end());
    for (size_t i = 0; i < starts.size(); ++i) {
        const qint64 begin = starts[i].first;
        const qint64 end = i + 1 < starts.size() ? starts[i + 1].first : xref;
        const QByteArray object = pdf.mid(int(begin), int(end - begin));
        // The expected "N 0 obj" at the offset proves that the table was read correctly before any
        // bytes are kept.
        if (begin <= 0 || end > xref || !object.startsWith(object_header(starts[i].second)))
            return false;
        parsed->objects[starts[i].second] = object;
    }
    // A missing info is accepted: its -1 matches no object number later.
    return parsed->catalog > 0 && parsed->objects.count(parsed->catalog) == 1;
}

// An object's dictionary text with every reference "N 0 R" to a kept object renumbered.
// Stream data (after the "stream" keyword) holds no references and is kept as it is.
QByteArray renumbered(const QByteArray &object, int old_number, const std::map<int, int> &numbers) {
    const int header = object_header(old_number).size();
    int stream = object.indexOf("stream", header);
    if (stream < 0)
        stream = object.size();
    // The lookbehind stops a match from starting inside a number, and the word boundary rejects an
    // R that begins a longer word.
    static const QRegularExpression reference(QStringLiteral("(?<![0-9.])(\\d+) 0 R\\b"));
    const QString text = QString::fromLatin1(object.mid(header, stream - header));
    QString out;
    int done = 0;
    for (auto it = reference.globalMatch(text); it.hasNext();) {
        const QRegularExpressionMatch match = it.next();
        // Each match comes from the old text and is replaced once, so with 4 becoming 5 and 5
        // becoming 6, a 4 does not end up as 6.
        const auto found = numbers.find(match.captured(1).toInt());
        out += text.mid(done, match.capturedStart() - done);
        out += found == numbers.end() ? match.captured(0) : QStringLiteral("%1 0 R").arg(found->second);
        done = match.capturedEnd();
    }
    out += text.mid(done);
    // Latin-1 maps each byte to one character and back, so the dictionary's other bytes survive.
    // The object's own "endobj" comes along with the rest, which is why append_object() is not
    // used here.
    return object_header(numbers.at(old_number)) + out.toLatin1() + object.mid(stream);
}

void append_object(QByteArray *to, int number, const QByteArray &content) {
    *to += object_header(number) + content + "\nendobj\n";
}

}  // namespace

LabelPdfBook::LabelPdfBook() {
    head_ = "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n";
    // Names the page tree by its fixed number (ROOT_PAGES) although pieces() writes it last, so
    // head_ stays the same however many groups follow.
    append_object(&head_, CATALOG, "<<\n/Type /Catalog\n/Pages 2 0 R\n>>");
}

int LabelPdfBook::next_number() const {
    if (groups_.isEmpty())
        return FIRST_GROUP_NUMBER;
    const Group &last = groups_.last();
    // A group that starts at 4 with 10 objects uses 4 to 13, so the next one starts at 14.
    return last.first_number + int(last.starts.size());
}

int LabelPdfBook::page_count() const {
    // A page has the size of one label, so label_layout() puts one label on each and labels can be
    // counted as pages.
    int pages = 0;
    for (const Group &group : groups_)
        pages += group.labels.size();
    return pages;
}

QString LabelPdfBook::draw_group(const QList<LabelModel> &labels, int first_number, Group *group,
                                 QList<QStringList> *warnings) const {
    QString error;
    const QByteArray pdf = labels_pdf(labels, &error, warnings);
    if (!error.isEmpty())
        return error;
    ParsedPdf parsed;
    if (!parse_pdf(pdf, &parsed))
        return QString::fromLatin1(UNREADABLE);
    const int pages = reference_after(parsed.objects.at(parsed.catalog), "/Pages");
    if (parsed.objects.count(pages) != 1)
        return QString::fromLatin1(UNREADABLE);

    // The catalog and the info are the document's own; every other object is kept.
    std::map<int, int> numbers;
    // With the catalog 1 and the info 2, old objects 3, 4 and 5 become 4, 5 and 6 in a group
    // starting at 4.
    int next = first_number;
    for (const auto &object : parsed.objects) {
        if (object.first != parsed.catalog && object.first != parsed.info)
            numbers[object.first] = next++;
    }
    group->labels = labels;
    group->first_number = first_number;
    group->pages_node = numbers.at(pages);
    group->body.clear();
    group->starts.clear();
    // Same order as the numbering above, so starts[k] belongs to object first_number + k.
    for (const auto &number : numbers) {
        QByteArray object = renumbered(parsed.objects.at(number.first), number.first, numbers);
        if (number.first == pages) {
            const int type = object.indexOf("/Type /Pages");
            if (type < 0)
                return QString::fromLatin1(UNREADABLE);
            // 12 is the length of "/Type /Pages". The parent goes in after renumbering; otherwise
            // its number could be taken for one of the group's own and changed.
            object.insert(type + 12, QByteArray("\n/Parent ") + QByteArray::number(ROOT_PAGES) + " 0 R");
        }
        group->starts.push_back(group->body.size());
        group->body += object;
    }
    return QString();
}

QString LabelPdfBook::add(const QList<LabelModel> &labels, QList<QStringList> *warnings) {
    const QList<Group> before = groups_;
    QList<QStringList> added;
    // Only the open group (the last, while it has room) is drawn again, with new labels
    // after its own; many labels at once fill it and then new groups.
    for (int done = 0; done < labels.size();) {
        // With 14 labels in the last group, adding 20 draws three groups: 2 labels fill the open
        // one, 16 make a full one and 2 start another.
        const bool reopen = !groups_.isEmpty() && groups_.last().labels.size() < GROUP_LABELS;
        QList<LabelModel> open = reopen ? groups_.last().labels : QList<LabelModel>();
        // A reopened group keeps its first number. It may come out with more objects than before,
        // which is harmless because no group follows it.
        const int first_number = reopen ? groups_.last().first_number : next_number();
        const int take = std::min(GROUP_LABELS - open.size(), labels.size() - done);
        open += labels.mid(done, take);
        Group group;
        QList<QStringList> drawn;
        const QString error = draw_group(open, first_number, &group, &drawn);
        if (!error.isEmpty()) {
            // Also drops groups that earlier rounds of this call finished. before_last_add_ is
            // left alone, so undo_last_add() would still take back the last add() that succeeded.
            groups_ = before;
            return error;
        }
        if (reopen)
            groups_.last() = group;
        else
            groups_.append(group);
        // A reopened group reports its old labels again; only the last `take` lists belong to new
        // ones.
        added += drawn.mid(drawn.size() - take);
        done += take;
    }
    before_last_add_ = before;
    if (warnings)
        *warnings = added;
    return QString();
}

// One step only: a second call in a row changes nothing.
void LabelPdfBook::undo_last_add() { groups_ = before_last_add_; }

// The spans point into the book's own head_, bodies and tail_, so the book must outlive them. Each
// call rebuilds tail_.
std::vector<ByteSpan> LabelPdfBook::pieces() const {
    // The info and the page tree come last: the tree lists every group's node.
    qint64 offset = head_.size();
    // The index is the object number, with 0 for the free entry. Numbers 2 and 3 are left out
    // until their offsets are known, so the groups' objects sit two places too low for now.
    std::vector<qint64> starts{0, head_.indexOf(object_header(CATALOG))};
    QByteArray kids;
    for (const Group &group : groups_) {
        for (const qint64 start : group.starts)
            starts.push_back(offset + start);
        offset += group.body.size();
        kids += QByteArray::number(group.pages_node) + " 0 R ";
    }
    tail_.clear();
    const qint64 root_pages_at = offset;
    append_object(&tail_, ROOT_PAGES,
                  "<<\n/Type /Pages\n/Kids [ " + kids + "]\n/Count " + QByteArray::number(page_count()) + "\n>>");
    const qint64 info_at = offset + tail_.size();
    append_object(&tail_, INFO,
                  "<<\n/Title (Korvane labels)\n/Creator (Korvane Production Tool)\n/Producer (Qt " +
                      QByteArray(qVersion()) + ")\n>>");
    // The lower number must go in first: then the info lands at 3 and the first group's object
    // moves from index 2 to 4.
    starts.insert(starts.begin() + ROOT_PAGES, root_pages_at);
    starts.insert(starts.begin() + INFO, info_at);

    const qint64 xref_at = offset + tail_.size();
    tail_ += "xref\n0 " + QByteArray::number(qint64(starts.size())) + "\n0000000000 65535 f \n";
    // Each entry must be exactly 20 bytes, since readers find an entry by its position: 10 digits
    // and the 10 characters after them.
    for (size_t number = 1; number < starts.size(); ++number)
        tail_ += QByteArray::number(starts[number]).rightJustified(10, '0') + " 00000 n \n";
    tail_ += "trailer\n<<\n/Size " + QByteArray::number(qint64(starts.size())) + "\n/Info " + QByteArray::number(INFO) +
             " 0 R\n/Root " + QByteArray::number(CATALOG) + " 0 R\n>>\nstartxref\n" + QByteArray::number(xref_at) +
             "\n%%EOF\n";

    // Spans are taken only once tail_ is complete, as appending may move its bytes.
    std::vector<ByteSpan> pieces{{head_.constData(), head_.size()}};
    for (const Group &group : groups_)
        pieces.push_back({group.body.constData(), group.body.size()});
    pieces.push_back({tail_.constData(), tail_.size()});
    return pieces;
}

QByteArray LabelPdfBook::bytes() const {
    QByteArray all;
    // Copies the whole document into one array; writing the pieces directly avoids that.
    for (const ByteSpan &piece : pieces())
        all.append(piece.data, int(piece.size));
    return all;
}

}  // namespace korvane
