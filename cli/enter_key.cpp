#include "cli/enter_key.h"

#include <QCoreApplication>
#include <QThread>
#include <cstdio>

namespace korvane::cli {

EnterKey *EnterKey::instance() {
    static EnterKey *key = [] {
        auto *created = new EnterKey;
        created->moveToThread(QCoreApplication::instance()->thread());
        QThread *reader = QThread::create([created] {
            char line[256];
            while (std::fgets(line, sizeof line, stdin))
                QMetaObject::invokeMethod(created, &EnterKey::pressed, Qt::QueuedConnection);
            QMetaObject::invokeMethod(created, &EnterKey::input_ended, Qt::QueuedConnection);
        });
        reader->start();
        return created;
    }();
    return key;
}

}  // namespace korvane::cli
