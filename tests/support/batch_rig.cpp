#include "batch_rig.h"

#include "support/arp_stand_in.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QTest>

using namespace korvane;

WorkerTimings fast_timings() {
    WorkerTimings t;
    t.discovery_attempts = 5;
    t.discovery_timeout_ms = 300;
    t.after_request_ms = 5;
    t.between_discovery_ms = 20;
    t.arp_limit_ms = waits::EVENT_MS;  // the stand-in ends at once unless a test makes it hang
    t.after_arp_ms = 10;
    t.connect_attempts = 3;
    t.connect_retry_ms = 100;
    t.io_timeout_ms = 1000;
    t.before_save_ms = 5;
    t.before_readback_ms = 5;
    t.after_reboot_ms = 10;
    t.discovery_settle_ms = 100;
    t.round_period_ms = 200;
    t.round_listen_ms = 100;
    t.arp_program = korvane::arp_stand_in_path();
    return t;
}

BatchRig::BatchRig(bool with_responder) {
    if (!dir_.isValid()) {
        // After this return there is no ledger and no prompt handler, so a test must check ready()
        // before it uses the rig.
        problem = QStringLiteral("no temporary directory");
        return;
    }
    ledger_ = std::make_unique<MacLedger>(dir_.filePath(QStringLiteral("mac_ledger.csv")));
    // The responder may write its own reason into problem; the general text is used only if it
    // left none, because ready() judges by problem alone.
    if (with_responder && !responder.start(&problem) && problem.isEmpty())
        problem = QStringLiteral("the discovery responder did not start");
    on_prompt = [this](int current) { power_and_continue(current); };
}

BatchRig::~BatchRig() {
    // The thread must have ended before the members go away: it works with a raw pointer to the
    // ledger and queues signals to this object.
    if (worker_) {
        worker_->abort();
        worker_->wait();
    }
    // A failed test shows what the worker said, in order.
    if (QTest::currentTestFailed()) {
        for (const QString &event : events)
            qWarning().noquote() << event;
    }
}

scripted::ScriptedUnit &BatchRig::add_unit(scripted::UnitProfile profile) {
    // Held by pointer so that the returned reference stays valid when the vector grows.
    units_.push_back(std::make_unique<scripted::ScriptedUnit>(std::move(profile)));
    return *units_.back();
}

// Destroys the previous ledger object, so call it before start(), which gives the worker a raw
// pointer to it.
void BatchRig::use_ledger_at(const QString &path) { ledger_ = std::make_unique<MacLedger>(path); }

QList<LedgerRecord> BatchRig::ledger_rows() const { return MacLedger(ledger_->path)._read_all(); }

void BatchRig::power_and_continue(int current) {
    // Counts from 0: with two units, 0 and 1 select them and 2 gives no unit at all.
    scripted::ScriptedUnit *next = current < static_cast<int>(units_.size())
                                       ? units_[static_cast<std::size_t>(current)].get()
                                       : nullptr;
    // Power comes first; if the worker went on earlier, it could search while the previous unit
    // still answers.
    scripted::power_only(responder, next);
    worker_->user_continue();
}

BatchOrder batch_order(const BatchParams &p) {
    BatchOrder order;
    order.gaps = p.seq_list;
    order.count = p.seq_list.size();
    order.assign_mac = p.assign_mac;
    order.model_text = QString::number(p.model, 16);
    order.assign_ip = !p.base_ip.isEmpty();
    order.base_ip = p.base_ip;
    // The subnet is the connection address's; hands-free, that is the factory address.
    order.hands_free = !p.hands_free_at.isEmpty();
    order.address = order.hands_free ? p.hands_free_at : p.subnet + QStringLiteral(".1");
    order.batch_no = p.batch_code.isEmpty() ? 1 : p.batch_code.at(0).unicode() - 'A' + 1;
    order.part_number = p.part_number;
    return order;
}

ProvisionWorker *BatchRig::start(const BatchParams &p) {
    // As the batch engine starts it: from a description, with the ledger's rows read once.
    worker_ = std::make_unique<ProvisionWorker>(batch_order(p), ledger_.get(),
                                                p.assign_mac ? ledger_->_read_all() : QList<LedgerRecord>(), p.timings);
    ProvisionWorker *w = worker_.get();
    // The rig lives on this (GUI) thread: every connection below is queued.
    connect(w, &ProvisionWorker::log, this, [this](const QString &text) {
        logs << text;
        events << QStringLiteral("log: ") + text;
        if (on_log)
            on_log(text);
    });
    connect(w, &ProvisionWorker::progress, this, [this](int current, int total, const QString &text) {
        progress << Signalled{current, total, text};
        events << QStringLiteral("progress %1/%2 %3").arg(current).arg(total).arg(text);
    });
    connect(w, &ProvisionWorker::wait_for_user, this, [this](int current, int total, const QString &text) {
        prompts << Signalled{current, total, text};
        events << QStringLiteral("prompt %1/%2").arg(current).arg(total);
        on_prompt(current);
    });
    connect(w, &ProvisionWorker::halted, this, [this](const QString &reason) {
        halts << reason;
        events << QStringLiteral("halted: ") + reason;
    });
    connect(w, &ProvisionWorker::waiting_for_unit, this, [this](int current, int total, const QString &text) {
        waits << Signalled{current, total, text};
        events << QStringLiteral("waiting %1/%2 %3").arg(current).arg(total).arg(text);
    });
    connect(w, &ProvisionWorker::notice, this, [this](const QString &text) {
        notices << text;
        events << QStringLiteral("notice: ") + text;
    });
    connect(w, &ProvisionWorker::unit_ended, this, [this](bool ok) {
        ended << ok;
        events << QStringLiteral("unit ended ") + (ok ? "ok" : "failed");
    });
    connect(w, &ProvisionWorker::batch_ended, this, [this](int ok, int fail) {
        events << QStringLiteral("finished %1,%2").arg(ok).arg(fail);
        emit batch_finished(ok, fail);
    });
    w->start();
    return w;
}

bool BatchRig::wait_finished(int timeout_ms) {
    // The spy is checked first because its wait() reacts only to a new emission; a batch that has
    // already finished would otherwise run into the time-out.
    if (finished_spy.isEmpty() && !finished_spy.wait(timeout_ms))
        return false;
    // The limit applies to each of the two waits separately, so 60000 can mean up to about 120
    // seconds.
    if (!worker_->wait(static_cast<unsigned long>(timeout_ms)))
        return false;
    // Anything still queued from the worker arrives now (there should be nothing).
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents();
    return true;
}

QString BatchRig::run_to_end(const BatchParams &params, int timeout_ms) {
    start(params);
    if (!wait_finished(timeout_ms))
        return QStringLiteral("no end");
    // wait_finished() has delivered the queued signals by now, so a repeated finish shows up in
    // this count.
    if (finished_spy.count() != 1)
        return QStringLiteral("finished %1 times").arg(finished_spy.count());
    // Three successes and one failure give "3,1".
    return QStringLiteral("%1,%2").arg(finished_spy.at(0).at(0).toInt()).arg(finished_spy.at(0).at(1).toInt());
}
