#pragma once
// The labels of one batch, output unit by unit as the units are recorded, to the output
// the operator chose (labels/label_output.h).

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <memory>

#include "labels/label_output.h"
#include "labels/label_text.h"

namespace korvane {

class LabelFileWriter;

// What became of one label of a batch: printed or written (error empty), with what
// could not be drawn as asked (see paint_label), or not output and why.
struct LabelOutcome {
    LabelModel label;
    QString error;
    QStringList warnings;
};

// The labels of one batch. Each unit recorded OK gets its label at once: a print job of
// its own on the printer, counted only when the printer took the job; or a page of the
// batch's PDF, written on a thread of its own (LabelFileWriter) so that the window never
// waits for the file, which is complete after each write. Every label's outcome is
// reported by done(), on the thread that owns this object. A label that cannot be
// output is kept in `not_printed` and nothing else changes: the next unit is tried
// afresh.
class BatchLabels : public QObject {
    Q_OBJECT
public:
    explicit BatchLabels(LabelOutput output, QObject *parent = nullptr);
    // Finishes the file's pending writes (see finish()).
    ~BatchLabels() override;

    // Outputs one label; done() tells how it went (for a printer before this returns).
    void add(const LabelModel &label);
    // Waits for the labels still being written, and reports them (done()) before it
    // returns. The batch's end and the window's closing call it.
    void finish();
    // Labels handed in whose outcome is not known yet.
    int pending() const { return pending_; }

    const LabelOutput &output() const { return output_; }
    const QList<LabelModel> &printed() const { return printed_; }
    const QList<LabelModel> &not_printed() const { return not_printed_; }
    // The printed labels that have warnings.
    const QList<LabelOutcome> &warned() const { return warned_; }

signals:
    void done(const korvane::LabelOutcome &outcome);

private:
    void report(const LabelOutcome &outcome);

    LabelOutput output_;
    std::unique_ptr<LabelFileWriter> writer_;
    int pending_ = 0;
    QList<LabelModel> printed_;
    QList<LabelModel> not_printed_;
    QList<LabelOutcome> warned_;
};

}  // namespace korvane

Q_DECLARE_METATYPE(korvane::LabelOutcome)
