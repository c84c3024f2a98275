#pragma once
// A batch's PDF of labels that grows one unit at a time without drawing the earlier
// labels again: the labels are drawn in small groups, each group a PDF of its own
// (QPdfWriter's), whose objects are kept as bytes, renumbered into one document. Adding
// a label draws only the group still open (at most GROUP_LABELS labels); writing the
// file writes the kept bytes as they are, with a new page tree and cross-reference
// table at the end. No widgets, no threads.

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <vector>

#include "labels/label_text.h"
#include "records/safe_write.h"

namespace korvane {

class LabelPdfBook {
public:
    // Labels drawn together in one group: more makes the file smaller (each group embeds
    // its fonts once) and each unit's drawing longer.
    static constexpr int GROUP_LABELS = 16;

    LabelPdfBook();

    // Adds the labels' pages after those already in the book; `warnings` receives
    // paint_label's warnings, one list per label. Empty text on success; else the
    // reason, and the book is as before.
    QString add(const QList<LabelModel> &labels, QList<QStringList> *warnings = nullptr);
    // Takes back the last add() (a file that could not be written leaves those labels out).
    void undo_last_add();

    int page_count() const;
    // The whole PDF, as pieces to be written one after the other; valid until the book
    // changes.
    std::vector<ByteSpan> pieces() const;
    QByteArray bytes() const;

private:
    // A group's objects, renumbered from `first_number` on, as one run of bytes, and
    // where each object starts in it.
    struct Group {
        QList<LabelModel> labels;
        QByteArray body;
        std::vector<qint64> starts;
        int first_number = 0;
        int pages_node = 0;  // the group's own page-tree node, a child of the document's
    };
    QString draw_group(const QList<LabelModel> &labels, int first_number, Group *group,
                       QList<QStringList> *warnings) const;
    int next_number() const;

    QByteArray head_;
    QList<Group> groups_;  // the last one may still take labels
    QList<Group> before_last_add_;
    mutable QByteArray tail_;
};

}  // namespace korvane
