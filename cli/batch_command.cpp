// batch: the window's batch engine without the window. Hands-free when the batch assigns
// a MAC or an IP (the next unwritten unit is taken when it appears at the factory
// address), otherwise one unit per Enter. Progress on standard error, events on standard
// output with --json; Ctrl-C aborts as the window's "中止" does and the program exits 130
// once the worker has finished the unit under way. With --slot (one per adapter) the
// slots write their units at once, and each event names its slot.

#include <QDate>
#include <QEventLoop>
#include <QJsonArray>
#include <QJsonObject>
#include <QMap>
#include <memory>

#include "cli/arguments.h"
#include "cli/commands.h"
#include "cli/enter_key.h"
#include "cli/exit_status.h"
#include "cli/interrupt_watch.h"
#include "cli/json_lines.h"
#include "cli/label_sink.h"
#include "cli/ledger_json.h"
#include "cli/station.h"
#include "cli/terminal.h"
#include "cli/unit_lookup.h"
#include "provisioning/batch_engine.h"
#include "provisioning/batch_front_end.h"
#include "provisioning/batch_plan.h"
#include "records/identity.h"
#include "shared_ledger/ledger_store.h"

namespace korvane::cli {

namespace {

// What the batch's events say, as it goes.
struct BatchFollower {
    BatchFollower(const JsonLines &json, LabelSink &labels) : json(json), labels(labels) {}

    const JsonLines &json;
    ProgressLine progress;
    LabelSink &labels;
    int started = 0;  // units whose turn has begun
    int ok = 0;
    int fail = 0;
    QString halt_reason;

    // A batch of slots: the unit each slot has under way (1-based), for its events.
    QMap<int, int> slot_unit;

    void on_slot_started(int slot, int unit, int total) {
        slot_unit[slot] = unit + 1;
        json.event(QStringLiteral("unit_started"), {{QStringLiteral("unit"), unit + 1},
                                                    {QStringLiteral("total"), total},
                                                    {QStringLiteral("slot"), slot}});
    }
    void on_slot_progress(int slot, int current, int total, const QString &text) {
        progress.show(current, total, slot_line(slot, text));
        json.event(QStringLiteral("step"), {{QStringLiteral("unit"), slot_unit.value(slot)},
                                            {QStringLiteral("total"), total},
                                            {QStringLiteral("done"), current},
                                            {QStringLiteral("text"), text},
                                            {QStringLiteral("slot"), slot}});
    }
    void on_slot_recorded(int slot, const LedgerRecord &row) {
        json.event(QStringLiteral("unit_recorded"), {{QStringLiteral("unit"), slot_unit.value(slot)},
                                                     {QStringLiteral("row"), ledger_row_json(row)},
                                                     {QStringLiteral("slot"), slot}});
        for (const QString &line : labels.add(row))
            say(slot_line(slot, line));
    }

    // A unit's turn begins with progress(i, ..) for unit i (0-based), before any other
    // progress of that unit; it ends with progress(i + 1, ..).
    void on_progress(int current, int total, const QString &text) {
        if (current == started && current < total && !text.startsWith(QStringLiteral("OK")) &&
            !text.startsWith(QStringLiteral("FAIL")) && !text.startsWith(QStringLiteral("WARN"))) {
            ++started;
            json.event(QStringLiteral("unit_started"),
                       {{QStringLiteral("unit"), started}, {QStringLiteral("total"), total}});
        }
        progress.show(current, total, text);
        json.event(QStringLiteral("step"), {{QStringLiteral("unit"), started},
                                            {QStringLiteral("total"), total},
                                            {QStringLiteral("done"), current},
                                            {QStringLiteral("text"), text}});
    }
    void on_recorded(const LedgerRecord &row) {
        json.event(QStringLiteral("unit_recorded"),
                   {{QStringLiteral("unit"), started}, {QStringLiteral("row"), ledger_row_json(row)}});
        for (const QString &line : labels.add(row))
            say(line);
    }
};

// What the engine asks of the command line: answered at once, blocking on the station's
// database calls (with their deadlines), as there is no window to keep responsive.
class CliFrontEnd : public BatchFrontEnd {
public:
    CliFrontEnd(const QString &dir, const QString &address) : dir_(dir), address_(address) {}

    // Why the batch did not start (the ledger, the reservation); empty when it did.
    QString refusal;

    // The program folder is opened only for a batch whose arguments are accepted.
    bool ledger_ready() override {
        station_ = std::make_unique<Station>(dir_);
        refusal = station_->opened();
        return refusal.isEmpty();
    }
    MacLedger &ledger() override { return station_->ledger(); }
    QString part_number(int batch_no) override {
        const UnitIdentity identity = unit_identity(address_);
        return assemble_pn(identity.brand, identity.model, batch_no, QDate::currentDate());
    }
    // The arguments are the operator's go-ahead; the plan is told once the numbers are
    // reserved.
    bool confirm(const BatchConfirmInput &) override { return true; }
    bool shares_numbers() const override { return station_ && station_->shares_numbers(); }
    void reserve(int model, const QList<qint64> &numbers, std::function<void()> granted,
                 std::function<void()> refused) override {
        QString done;
        refusal = station_->reserve(model, numbers, &done);
        if (!refusal.isEmpty()) {
            refused();
            return;
        }
        if (!done.isEmpty())
            say(done);
        granted();
    }
    void release_unused(int model, const QList<qint64> &unused) override {
        const QString released = station_->release_unused(model, unused);
        if (!released.isEmpty())
            say(released);
    }

private:
    QString dir_;
    QString address_;
    std::unique_ptr<Station> station_;
};

}  // namespace

int run_batch(const QCommandLineParser &parser) {
    OptionReader options(parser);
    if (!options.is_set(QStringLiteral("count")) || !options.is_set(QStringLiteral("start")))
        options.refuse(QStringLiteral("--count and --start are required / 需给出 --count 和 --start"));
    BatchOrder order;
    order.count = int(options.number(QStringLiteral("count"), 1, MAX_BATCH_COUNT, 1));
    order.start = options.number(QStringLiteral("start"), 0, 16777215, 1);
    order.address = options.address(QStringLiteral("address"), QStringLiteral("10.10.10.100"));
    const std::optional<quint8> model = options.model_code(QStringLiteral("mac-model"));
    order.base_ip = options.address(QStringLiteral("base-ip"));
    order.batch_no = int(options.number(QStringLiteral("batch-no"), 1, 26, 1));
    for (const QString &slot : parser.values(QStringLiteral("slot")))
        order.slot_addresses << slot.trimmed();
    if (!options.error().isEmpty())
        return usage_error(options.error());
    order.assign_mac = model.has_value();
    order.model_text = model ? QString::number(*model, 16) : QString();
    order.assign_ip = !order.base_ip.isEmpty();
    // Without a prompt between units the batch must tell a written unit by itself.
    order.hands_free = order.assign_mac || order.assign_ip;
    order.print_labels = parser.isSet(QStringLiteral("label-pdf"));
    const JsonLines json(parser.isSet(QStringLiteral("json")));

    CliFrontEnd front_end(parser.value(QStringLiteral("dir")), order.address);
    BatchEngine engine(front_end);
    LabelSink labels(parser.value(QStringLiteral("label-pdf")));
    BatchFollower follow(json, labels);
    BatchTotals totals;
    QString spec_refusal;
    QEventLoop loop;
    QObject::connect(&engine, &BatchEngine::refused, &loop,
                     [&spec_refusal](const QString &why) { spec_refusal = why; });
    // The plan, as the window's confirmation shows it.
    QObject::connect(&engine, &BatchEngine::started, &loop,
                     [&engine] { say(batch_confirm_text(engine.order().confirmation(false))); });
    if (order.slot_addresses.isEmpty()) {
        QObject::connect(&engine, &BatchEngine::progress, &loop,
                         [&follow](int current, int total, const QString &text) {
                             follow.on_progress(current, total, text);
                         });
        QObject::connect(&engine, &BatchEngine::unit_recorded, &loop,
                         [&follow](const LedgerRecord &row) { follow.on_recorded(row); });
    } else {
        QObject::connect(&engine, &BatchEngine::slot_unit_started, &loop,
                         [&follow, &order](int slot, int unit) { follow.on_slot_started(slot, unit, order.count); });
        QObject::connect(&engine, &BatchEngine::slot_progress, &loop,
                         [&follow](int slot, int current, int total, const QString &text) {
                             follow.on_slot_progress(slot, current, total, text);
                         });
        QObject::connect(&engine, &BatchEngine::slot_unit_recorded, &loop,
                         [&follow](int slot, const LedgerRecord &row) { follow.on_slot_recorded(slot, row); });
    }
    QObject::connect(&engine, &BatchEngine::log, &loop, [](const QString &text) { say(text); });
    QObject::connect(&engine, &BatchEngine::notice, &loop, [](const QString &text) { say(text); });
    QObject::connect(&engine, &BatchEngine::waiting_for_unit, &loop, [](int, int, const QString &text) { say(text); });
    QObject::connect(&engine, &BatchEngine::ended, &loop, [&totals, &loop](const BatchTotals &t) {
        totals = t;
        loop.quit();
    });

    // One unit per Enter when the batch cannot tell a new unit by itself.
    bool prompt_open = false;
    if (!order.hands_free) {
        EnterKey *key = EnterKey::instance();
        QObject::connect(&engine, &BatchEngine::prompt, &loop,
                         [&prompt_open](int current, int total, const QString &text) {
                             prompt_open = true;
                             say(prompt_title(current, total) + QStringLiteral(": ") + one_line(text));
                             say(QStringLiteral("Press Enter when the unit is ready / 设备就绪后按回车"));
                         });
        QObject::connect(key, &EnterKey::pressed, &loop, [&prompt_open, &engine] {
            if (!prompt_open)
                return;
            prompt_open = false;
            engine.go_on();
        });
        QObject::connect(key, &EnterKey::input_ended, &loop, [&engine] { engine.abort(); });
    }

    bool interrupted = false;
    InterruptWatch interrupts;
    QObject::connect(&interrupts, &InterruptWatch::interrupted, &loop, [&interrupted, &engine] {
        interrupted = true;
        engine.abort();
        say(QStringLiteral("正在中止..."));
    });

    // The description, the ledger (every unit will need its row) and the reservation are
    // settled before this returns: the command line answers the engine at once.
    engine.start(order);
    if (!spec_refusal.isEmpty())
        return usage_error(spec_refusal);
    if (!front_end.refusal.isEmpty())
        return refused(front_end.refusal);
    loop.exec();
    follow.progress.end();

    if (totals.halted())
        say(halt_log(totals.ok, totals.fail, totals.halt_reason));
    else
        say(finish_log(totals.ok, totals.fail));
    QJsonObject json_totals{{QStringLiteral("ok"), totals.ok},
                            {QStringLiteral("fail"), totals.fail},
                            {QStringLiteral("total"), order.count},
                            {QStringLiteral("interrupted"), interrupted}};
    if (totals.halted())
        json_totals.insert(QStringLiteral("halted"), totals.halt_reason);
    if (!totals.slot_totals.isEmpty()) {
        for (const QString &line : slot_totals_lines(totals))
            say(line);
        QJsonArray parts;
        for (int k = 1; k <= totals.slot_totals.size(); ++k) {
            const SlotTotals &part = totals.slot_totals.at(k - 1);
            QJsonObject o{{QStringLiteral("slot"), k},
                          {QStringLiteral("address"), part.address},
                          {QStringLiteral("ok"), part.ok},
                          {QStringLiteral("fail"), part.fail}};
            if (part.halted())
                o.insert(QStringLiteral("halted"), part.halt_reason);
            parts.append(o);
        }
        json_totals.insert(QStringLiteral("slots"), parts);
    }
    json.event(QStringLiteral("batch_ended"), json_totals);

    if (interrupted)
        return EXIT_INTERRUPTED;
    return totals.fail > 0 || totals.halted() ? EXIT_UNIT_FAILED : EXIT_DONE;
}

}  // namespace korvane::cli
