#include "window/batch_slots.h"

#include <QTimer>

#include "protocol/address_text.h"
#include "provisioning/adapter_choice.h"
#include "provisioning/batch_engine.h"
#include "provisioning/slot_board.h"
#include "window/slot_chooser.h"
#include "window/slot_tiles.h"

namespace korvane {

namespace {

// How often the adapters are looked at again while no batch runs: an adapter plugged in
// (a fixture's USB adapter) shows up within this.
constexpr int LOOK_AGAIN_MS = 3000;

}  // namespace

BatchSlots::BatchSlots(std::function<QString()> connection_address, QObject *parent)
    : QObject(parent),
      connection_address_(std::move(connection_address)),
      board_(new SlotBoard(this)),
      chooser_(new SlotChooser),
      tiles_(new SlotTiles(*board_)),
      look_again_(new QTimer(this)) {
    look_again_->setInterval(LOOK_AGAIN_MS);
    connect(look_again_, &QTimer::timeout, this, &BatchSlots::refresh);
    look_again_->start();
}

// The widgets belong to the layouts they were handed to; any never handed over go here.
BatchSlots::~BatchSlots() {
    if (!tiles_->parentWidget())
        delete tiles_;
    if (!chooser_->parentWidget())
        delete chooser_;
}

void BatchSlots::refresh() {
    const QString subnet = subnet_of(connection_address_());
    const QList<AdapterChoice> adapters = slot_adapters(subnet);
    // Offered again only when something changed: a box being ticked is not rebuilt.
    if (adapters != chooser_->adapters() || subnet != subnet_) {
        subnet_ = subnet;
        chooser_->set_adapters(adapters, subnet);
    }
    show_choice();
}

bool BatchSlots::offered() const { return chooser_->adapters().size() >= 2; }

void BatchSlots::show_choice() {
    // Not laid out yet: shown, it would be a window of its own.
    if (!chooser_->parentWidget())
        return;
    chooser_->setVisible(offered() && !(running_ && tiles_shown()));
}

QStringList BatchSlots::addresses() const {
    QStringList list;
    if (!offered())
        return list;
    for (const AdapterChoice &adapter : chooser_->chosen())
        list << adapter.address;
    return list;
}

void BatchSlots::follow(BatchEngine &engine) {
    board_->follow(engine);
    connect(&engine, &BatchEngine::started, this, [this] {
        running_ = true;
        chooser_->setEnabled(false);
        look_again_->stop();
        show_choice();
    });
    connect(&engine, &BatchEngine::ended, this, [this] {
        running_ = false;
        chooser_->setEnabled(true);
        look_again_->start();
        refresh();
    });
}

bool BatchSlots::tiles_shown() const { return board_->slot_count() > 0; }

void BatchSlots::put_away() {
    if (!tiles_shown())
        return;
    board_->begin({});
    show_choice();
}

}  // namespace korvane
