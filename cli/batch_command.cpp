// batch: the batch worker without the window. Hands-free when the batch assigns a MAC or
// an IP (the next unwritten unit is taken when it appears at the factory address),
// otherwise one unit per Enter. Progress on standard error, events on standard output
// with --json; Ctrl-C aborts as the window's "中止" does and the program exits 130 once
// the worker has finished the unit under way.

#include <QDate>
#include <QEventLoop>
#include <QJsonObject>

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
#include "provisioning/batch_plan.h"
#include "provisioning/provision_worker.h"
#include "provisioning/unit_picker.h"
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

}  // namespace

int run_batch(const QCommandLineParser &parser) {
    OptionReader options(parser);
    if (!options.is_set(QStringLiteral("count")) || !options.is_set(QStringLiteral("start")))
        options.refuse(QStringLiteral("--count and --start are required / 需给出 --count 和 --start"));
    const int count = int(options.number(QStringLiteral("count"), 1, MAX_BATCH_COUNT, 1));
    const qint64 start = options.number(QStringLiteral("start"), 0, 16777215, 1);
    const QString address = options.address(QStringLiteral("address"), QStringLiteral("10.10.10.100"));
    const std::optional<quint8> model = options.model_code(QStringLiteral("mac-model"));
    const QString base_ip = options.address(QStringLiteral("base-ip"));
    const int batch_no = int(options.number(QStringLiteral("batch-no"), 1, 26, 1));
    if (!options.error().isEmpty())
        return usage_error(options.error());
    const bool assign_mac = model.has_value();
    const bool assign_ip = !base_ip.isEmpty();
    const QString address_error = batch_address_error(address, assign_ip, base_ip);
    if (!address_error.isEmpty())
        return usage_error(address_error);
    const JsonLines json(parser.isSet(QStringLiteral("json")));

    Station station(parser.value(QStringLiteral("dir")));
    // Every unit will need its row: a ledger that cannot take one is found now.
    const QString not_ready = station.opened();
    if (!not_ready.isEmpty())
        return refused(not_ready);

    const QList<qint64> sequence = batch_sequence(std::nullopt, start, count);
    const UnitIdentity identity = unit_identity(address);
    const QString part_number = assemble_pn(identity.brand, identity.model, batch_no, QDate::currentDate());
    const QChar letter = batch_num_to_letter(batch_no);
    if (assign_mac) {
        QString granted;
        const QString refusal = station.reserve(int(*model), sequence, &granted);
        if (!refusal.isEmpty())
            return refused(refusal);
        if (!granted.isEmpty())
            say(granted);
    }

    const QString subnet = subnet_of(address);
    // The plan, as the window's confirmation shows it.
    say(batch_confirm_text(
        BatchConfirmInput{count, part_number, letter, sequence, assign_mac, base_ip, subnet, false}));

    ProvisionWorker worker(assign_mac ? quint32(*model) : 0, sequence, base_ip, &station.ledger(), subnet, assign_mac,
                           part_number, QString(letter));
    const bool hands_free = hands_free_refusal(assign_mac, assign_ip).isEmpty();
    if (hands_free)
        worker.set_hands_free(address);

    LabelSink labels(parser.value(QStringLiteral("label-pdf")));
    BatchFollower follow(json, labels);
    QEventLoop loop;
    QObject::connect(&worker, &ProvisionWorker::progress, &loop,
                     [&follow](int current, int total, const QString &text) {
                         follow.on_progress(current, total, text);
                     });
    QObject::connect(&worker, &ProvisionWorker::recorded, &loop,
                     [&follow](const LedgerRecord &row) { follow.on_recorded(row); });
    QObject::connect(&worker, &ProvisionWorker::log, &loop, [](const QString &text) { say(text); });
    QObject::connect(&worker, &ProvisionWorker::notice, &loop, [](const QString &text) { say(text); });
    QObject::connect(&worker, &ProvisionWorker::waiting_for_unit, &loop,
                     [](int, int, const QString &text) { say(text); });
    QObject::connect(&worker, &ProvisionWorker::halted, &loop,
                     [&follow](const QString &reason) { follow.halt_reason = reason; });
    QObject::connect(&worker, &ProvisionWorker::finished, &loop, [&follow, &loop](int ok, int fail) {
        follow.ok = ok;
        follow.fail = fail;
        loop.quit();
    });

    // One unit per Enter when the batch cannot tell a new unit by itself.
    bool prompt_open = false;
    if (!hands_free) {
        EnterKey *key = EnterKey::instance();
        QObject::connect(&worker, &ProvisionWorker::wait_for_user, &loop,
                         [&prompt_open](int current, int total, const QString &text) {
                             prompt_open = true;
                             say(prompt_title(current, total) + QStringLiteral(": ") + one_line(text));
                             say(QStringLiteral("Press Enter when the unit is ready / 设备就绪后按回车"));
                         });
        QObject::connect(key, &EnterKey::pressed, &loop, [&prompt_open, &worker] {
            if (!prompt_open)
                return;
            prompt_open = false;
            worker.user_continue();
        });
        QObject::connect(key, &EnterKey::input_ended, &loop, [&worker] { worker.abort(); });
    }

    // The highest unit whose configuration write went out: its number may be carried.
    int writing = -1;
    QObject::connect(&worker, &ProvisionWorker::writing, &loop,
                     [&writing](int index) { writing = qMax(writing, index); });

    bool interrupted = false;
    InterruptWatch interrupts;
    QObject::connect(&interrupts, &InterruptWatch::interrupted, &loop, [&interrupted, &worker] {
        interrupted = true;
        worker.abort();
        say(QStringLiteral("正在中止..."));
    });

    worker.start();
    loop.exec();
    worker.wait();
    follow.progress.end();

    if (assign_mac) {
        const QString released = station.release_unused(int(*model), sequence, writing);
        if (!released.isEmpty())
            say(released);
    }
    if (!follow.halt_reason.isEmpty())
        say(halt_log(follow.ok, follow.fail, follow.halt_reason));
    else
        say(finish_log(follow.ok, follow.fail));
    QJsonObject totals{{QStringLiteral("ok"), follow.ok},
                       {QStringLiteral("fail"), follow.fail},
                       {QStringLiteral("total"), count},
                       {QStringLiteral("interrupted"), interrupted}};
    if (!follow.halt_reason.isEmpty())
        totals.insert(QStringLiteral("halted"), follow.halt_reason);
    json.event(QStringLiteral("batch_ended"), totals);

    if (interrupted)
        return EXIT_INTERRUPTED;
    return follow.fail > 0 || !follow.halt_reason.isEmpty() ? EXIT_UNIT_FAILED : EXIT_DONE;
}

}  // namespace korvane::cli
