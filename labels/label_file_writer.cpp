/*
 * A queue between the caller's thread and the writing thread. The mutex guards only the queue and
 * the finishing flag; the file is written unlocked, so add() does not wait for the disk.
 */
#include "labels/label_file_writer.h"

#include <QMutexLocker>

namespace korvane {

LabelFileWriter::LabelFileWriter(const QString &path, QObject *parent) : QThread(parent), file_(path) {
    qRegisterMetaType<korvane::LabelModel>();
}

// Joined here because run() uses the members, which are destroyed next.
LabelFileWriter::~LabelFileWriter() { finish(); }

void LabelFileWriter::add(const LabelModel &label) {
    {
        const QMutexLocker lock(&mutex_);
        queue_.append(label);
        wake_.wakeOne();
    }
    // After finish() too: the thread then writes it and ends again.
    if (!isRunning())
        start();
}

void LabelFileWriter::finish() {
    {
        const QMutexLocker lock(&mutex_);
        finishing_ = true;
        wake_.wakeOne();
    }
    wait();
}

void LabelFileWriter::run() {
    for (;;) {
        QList<LabelModel> labels;
        {
            QMutexLocker lock(&mutex_);
            // Rechecked under the lock, so a wake sent during a write is not missed.
            while (queue_.isEmpty() && !finishing_)
                wake_.wait(&mutex_);
            // Reached empty only when finishing: queued labels are written before the thread ends.
            if (queue_.isEmpty())
                return;
            labels.swap(queue_);
        }
        QList<QStringList> warnings;
        // One result covers the whole list: three labels taken together succeed or fail together.
        const QString error = file_.append(labels, &warnings);
        for (int i = 0; i < labels.size(); ++i) {
            if (error.isEmpty())
                emit label_written(labels.at(i), warnings.value(i));
            else
                emit label_failed(labels.at(i), error);
        }
    }
}

}  // namespace korvane
