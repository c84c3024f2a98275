#pragma once
// A batch's slot events written as text, for tables of cases: one event per entry, its
// fields split by "|", played onto a SlotBoard in order.
//   start|slot|n|code|mac    row|slot|code|status|mac    fail|slot|why
//   wait|slot|text           remove|slot                 end
#include <QStringList>
#include <QtTest>

#include "provisioning/slot_board.h"

namespace slot_events {

inline void play(korvane::SlotBoard &board, const QStringList &events) {
    for (const QString &event : events) {
        const QStringList f = event.split(QLatin1Char('|'));
        const QString &what = f.at(0);
        if (what == QLatin1String("start")) {
            board.unit_started(f.at(1).toInt(), f.at(2).toInt(), f.at(3), f.at(4));
        } else if (what == QLatin1String("row")) {
            korvane::LedgerRecord row;
            row.insert(QStringLiteral("时间"), QStringLiteral("01-04 23:50:00"));
            row.insert(QStringLiteral("IP"), QStringLiteral("10.10.10.100"));
            row.insert(QStringLiteral("内部编号"), f.at(2));
            row.insert(QStringLiteral("状态"), f.at(3));
            row.insert(QStringLiteral("MAC"), f.at(4));
            board.unit_recorded(f.at(1).toInt(), row);
        } else if (what == QLatin1String("fail")) {
            board.unit_failed(f.at(1).toInt(), f.at(2));
        } else if (what == QLatin1String("wait")) {
            board.waiting(f.at(1).toInt(), f.at(2));
        } else if (what == QLatin1String("remove")) {
            board.remove_unit(f.at(1).toInt());
        } else if (what == QLatin1String("end")) {
            board.end();
        } else {
            QFAIL(qPrintable(QStringLiteral("unknown event: ") + event));
        }
    }
}

}  // namespace slot_events
