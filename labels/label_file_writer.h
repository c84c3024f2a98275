#pragma once
// A batch's PDF of labels, written off the window's thread. The window hands each label
// in (add() only queues it and wakes the thread) and hears back, per label, that it is
// in the file or why not. The thread adds every label queued since its last write to
// the book (LabelPdfBook: only the newest labels are drawn) and rewrites the file
// crash-safely, so that after each write the file is a complete PDF of every label so
// far; labels that came while it wrote go into its next write together.

#include <QList>
#include <QMutex>
#include <QString>
#include <QStringList>
#include <QThread>
#include <QWaitCondition>

#include "labels/label_pdf_file.h"
#include "labels/label_text.h"

namespace korvane {

class LabelFileWriter : public QThread {
    Q_OBJECT
public:
    explicit LabelFileWriter(const QString &path, QObject *parent = nullptr);
    // Writes what is still queued, then ends the thread.
    ~LabelFileWriter() override;

    // Queues one label for the file; returns at once. Starts the thread when needed.
    void add(const LabelModel &label);
    // Writes the labels still queued and waits for the thread to end. The reports of
    // those labels are queued to their receivers before this returns.
    void finish();

signals:
    // The label is in the file; `warnings` as paint_label gives them.
    void label_written(const korvane::LabelModel &label, const QStringList &warnings);
    // The label could not be written; the file holds the labels written before it.
    void label_failed(const korvane::LabelModel &label, const QString &reason);

protected:
    void run() override;

private:
    LabelPdfFile file_;  // the thread's alone once it runs
    QMutex mutex_;
    QWaitCondition wake_;
    QList<LabelModel> queue_;
    bool finishing_ = false;
};

}  // namespace korvane

Q_DECLARE_METATYPE(korvane::LabelModel)
