// The board fed by a batch engine: each of the engine's slot signals becomes the board's
// call of that name. The unit's internal code and MAC at its start come from the batch's
// order, as the worker forms them, so that the tile names the unit while it is written.
#include "provisioning/slot_board.h"

#include <QRegularExpression>

#include "protocol/address_text.h"
#include "provisioning/batch_engine.h"
#include "provisioning/unit_picker.h"
#include "records/identity.h"

namespace korvane {

namespace {

// The waiting text that asks for the slot's failed unit to be taken out, whatever its
// numbers: the text without its "(n/N)".
bool asks_to_remove(const QString &text) {
    const QString lead = remove_unit_wait_text(0, 0).section(QLatin1Char('('), 0, 0);
    return text.startsWith(lead);
}

// "请更换下一台设备 (3/30)" without its " (3/30)".
QString without_count(const QString &text) {
    static const QRegularExpression count(QStringLiteral("\\s*\\(\\d+/\\d+\\)$"));
    return QString(text).remove(count);
}

const QChar FULL_WIDTH_COMMA(0xFF0C);

}  // namespace

void SlotBoard::follow(const BatchEngine &engine) {
    const BatchEngine *source = &engine;
    connect(source, &BatchEngine::started, this, [this, source] {
        QList<AdapterChoice> adapters;
        for (const QString &address : source->order().slot_addresses)
            adapters << slot_adapter(address);
        begin(adapters);
    });
    connect(source, &BatchEngine::slot_unit_started, this, [this, source](int slot, int unit) {
        const BatchOrder &order = source->order();
        const QList<qint64> numbers = order.numbers();
        const qint64 sn = numbers.value(unit, -1);
        QString code;
        QString mac;
        if (sn >= 0) {
            code = internal_code(order.batch_code(), sn);
            if (order.assign_mac)
                mac = mac_to_str(generate_mac(order.model(), static_cast<quint64>(sn)));
        }
        unit_started(slot, unit + 1, code, mac);
    });
    // A tile is narrow: the batch's "(n/N)" is the progress bar's, the rest of a long
    // text its log line's.
    connect(source, &BatchEngine::slot_waiting, this, [this](int slot, const QString &text) {
        if (asks_to_remove(text))
            remove_unit(slot);
        else
            waiting(slot, without_count(text));
    });
    // The one notice a slot gives: two new units at once, neither taken until one goes.
    // The tile says what to do, and under it what was found.
    connect(source, &BatchEngine::slot_notice, this, [this](int slot, const QString &text) {
        if (text == several_units_text())
            remove_unit(slot, text.section(FULL_WIDTH_COMMA, 1), text.section(FULL_WIDTH_COMMA, 0, 0));
    });
    connect(source, &BatchEngine::slot_unit_recorded, this, &SlotBoard::unit_recorded);
    connect(source, &BatchEngine::slot_ended, this, [this](int slot, const SlotTotals &totals) {
        if (totals.halted())
            halted(slot, totals.halt_reason);
    });
    connect(source, &BatchEngine::ended, this, [this] { end(); });
}

}  // namespace korvane
