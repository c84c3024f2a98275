// The batch panel on its own, built with the services it takes and no window: what it
// tells whoever composes it (the start before its worker exists, the end between the
// totals line and the end box, the status bar's texts) and the address it is given.
// The batch is declined at its first prompt, before its worker touches the network.
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include "window/log_panel.h"
#include "window/batch_panel.h"
#include "window/unit_ledger_check.h"
#include "window/shared_ledger_boxes.h"
#include "provisioning/provision_worker.h"
#include "records/device_memory.h"
#include "records/identity.h"
#include "records/mac_ledger.h"
#include "shared_ledger/shared_ledger_link.h"
#include "support/log_reader.h"
#include "support/modal_answerer.h"

using namespace korvane;

namespace {

// The panel and its services, in a temporary program folder without station.ini.
struct Alone {
    QTemporaryDir dir;
    MacLedger ledger{dir.filePath(QStringLiteral("mac_ledger.csv"))};
    LogPanel log;
    DeviceMemory memory;
    SharedLedgerBoxes shared_boxes{nullptr};
    SharedLedgerLink shared{ledger, log, shared_boxes};
    UnitLedgerCheck check{ledger, log, nullptr, {}};
    QString address = QStringLiteral(" 127.0.0.9 ");
    BatchPanel panel{ledger, shared, check, log, memory, [this] { return address; }, dir.path()};

    QPushButton *button(const char *name) const { return panel.findChild<QPushButton *>(QString::fromLatin1(name)); }
    QStringList log_lines() const { return log_texts(log.text_view()); }
};

}  // namespace

class TestBatchPanelAlone : public QObject {
    Q_OBJECT
private slots:
    void tells_its_start_and_end_in_order();
    void hands_its_progress_widgets_over();
};

void TestBatchPanelAlone::tells_its_start_and_end_in_order() {
    Alone a;
    QSignalSpy status(&a.panel, &BatchPanel::status_message);
    bool worker_at_start = true;
    bool abort_enabled_at_start = true;
    int boxes_at_end = -1;
    QString last_line_at_end;
    ModalAnswerer boxes(QList<ModalAnswerer::Step>{ModalAnswerer::click(QMessageBox::Yes), ModalAnswerer::escape(),
                                                   ModalAnswerer::click(QMessageBox::Ok)});
    // Whoever holds the port or the unit lets go before the worker exists.
    connect(&a.panel, &BatchPanel::started, this, [&] {
        worker_at_start = a.panel.worker() != nullptr;
        abort_enabled_at_start = a.button("btn_abort")->isEnabled();
    });
    // The ledger's rows are there for a refresh between the totals and the end box.
    connect(&a.panel, &BatchPanel::finished, this, [&](int ok, int fail) {
        QCOMPARE(ok, 0);
        QCOMPARE(fail, 0);
        boxes_at_end = boxes.seen().size();
        last_line_at_end = a.log_lines().value(a.log_lines().size() - 1);
    });
    QSignalSpy started(&a.panel, &BatchPanel::started);
    QSignalSpy finished(&a.panel, &BatchPanel::finished);

    a.button("btn_batch")->click();
    QVERIFY(boxes.wait_answered(3, waits::EVENT_MS));
    QCOMPARE(boxes.unexpected(), 0);
    QTRY_VERIFY_WITH_TIMEOUT(!a.panel.running(), waits::EVENT_MS);

    QCOMPARE(started.size(), 1);
    QVERIFY(!worker_at_start);
    QVERIFY(!abort_enabled_at_start);
    QCOMPARE(finished.size(), 1);
    QCOMPARE(boxes_at_end, 2);  // the confirmation and the declined prompt
    QCOMPARE(last_line_at_end, QStringLiteral("批量完成: 0 成功"));
    QCOMPARE(boxes.seen().at(2).title, QStringLiteral("批量完成"));
    // The batch's subnet is the given address's, trimmed.
    QVERIFY(a.panel.worker());
    QCOMPARE(a.panel.worker()->subnet, subnet_of(QStringLiteral("127.0.0.9")));
    QVERIFY(!status.isEmpty());
    QCOMPARE(status.last().first().toString(), QStringLiteral("批量完成: 0 成功, 0 失败"));
}

void TestBatchPanelAlone::hands_its_progress_widgets_over() {
    Alone a;
    const QList<QWidget *> widgets = a.panel.progress_widgets();
    QCOMPARE(widgets.size(), 3);
    auto *bar = qobject_cast<QProgressBar *>(widgets.at(0));
    QVERIFY(bar);
    QCOMPARE(bar->objectName(), QStringLiteral("progress_bar"));
    QCOMPARE(bar->format(), QStringLiteral("%v/%m - %p%"));
    QCOMPARE(widgets.at(1)->objectName(), QStringLiteral("progress_label"));
    // The hands-free waiting line, hidden until a hands-free batch waits for a unit.
    QVERIFY(qobject_cast<QLabel *>(widgets.at(2)));
    QVERIFY(widgets.at(2)->isHidden());
    // Not in the panel: the tab lays them out below both panels.
    for (QWidget *widget : widgets)
        QVERIFY(!widget->parentWidget());
}

QTEST_MAIN(TestBatchPanelAlone)
#include "test_batch_panel_alone.moc"
