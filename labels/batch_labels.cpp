/*
 * Counts each label as pending, sends it to the printer or the PDF writer, and sorts the outcome
 * in report(). A print is reported before add() returns. The writer's signals come from its own
 * thread and are queued to this object's thread, so the lists and the count need no lock.
 */
#include "labels/batch_labels.h"

#include <QCoreApplication>
#include <QPrinter>

#include "labels/label_file_writer.h"
#include "labels/label_renderer.h"

namespace korvane {

BatchLabels::BatchLabels(LabelOutput output, QObject *parent) : QObject(parent), output_(std::move(output)) {
    qRegisterMetaType<korvane::LabelOutcome>();
    if (output_.printer)
        return;
    writer_ = std::make_unique<LabelFileWriter>(output_.pdf_path);
    connect(writer_.get(), &LabelFileWriter::label_written, this,
            [this](const LabelModel &label, const QStringList &warnings) {
                report({label, QString(), warnings});
            });
    connect(writer_.get(), &LabelFileWriter::label_failed, this,
            [this](const LabelModel &label, const QString &reason) {
                report({label, reason, {}});
            });
}

BatchLabels::~BatchLabels() {
    // Reports still queued for this object are dropped with it; only finish() delivers them.
    if (writer_)
        writer_->finish();
}

void BatchLabels::add(const LabelModel &label) {
    ++pending_;
    if (writer_) {
        writer_->add(label);
        return;
    }
    QList<QStringList> warnings;
    const QString error = print_labels(*output_.printer, {label}, &warnings);
    // A failed print may already have collected warnings, so they are left out of its outcome.
    report({label, error, error.isEmpty() ? warnings.value(0) : QStringList()});
}

void BatchLabels::finish() {
    if (!writer_)
        return;
    // Joining the thread first means every report is already posted when the queue is emptied.
    writer_->finish();
    // The writer's reports wait in this thread's queue: hand them out now.
    QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
}

void BatchLabels::report(const LabelOutcome &outcome) {
    --pending_;
    if (outcome.error.isEmpty())
        printed_.append(outcome.label);
    else
        not_printed_.append(outcome.label);
    if (outcome.error.isEmpty() && !outcome.warnings.isEmpty())
        warned_.append(outcome);
    emit done(outcome);
}

}  // namespace korvane
