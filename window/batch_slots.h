#pragma once
// The batch panel's slots: the choice "工位:" (SlotChooser, the adapters of this PC in the
// connection bar's subnet), and while a batch of slots runs, a tile per slot (SlotTiles)
// showing what the engine tells of each (SlotBoard). The ticked adapters' addresses go
// into the batch's order; none ticked is a batch without slots, and the tiles stay hidden.
//
// The choice is offered where it can make a batch of slots: with two or more adapters of
// this PC in the subnet (one adapter is the one segment of a batch without slots, and the
// window stays as it was). The adapters follow the connection bar's subnet (refresh())
// and are looked at again every few seconds while no batch runs, so that an adapter
// plugged in shows up. While a batch of slots runs its tiles name the slots and the
// choice is out of view.

#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>

class QTimer;
class QWidget;

namespace korvane {

class BatchEngine;
class SlotBoard;
class SlotChooser;
class SlotTiles;

class BatchSlots : public QObject {
    Q_OBJECT
public:
    // connection_address: the address the connection bar names now (its subnet's
    // adapters are offered). The widgets are handed to the panel's layouts.
    BatchSlots(std::function<QString()> connection_address, QObject *parent = nullptr);
    ~BatchSlots() override;

    SlotChooser *chooser() const { return chooser_; }
    SlotTiles *tiles() const { return tiles_; }
    SlotBoard &board() const { return *board_; }

    // The adapters of the connection bar's subnet now: offered again, ticks kept. The
    // choice is shown or hidden only once it is in a layout.
    void refresh();
    // The ticked adapters' addresses, slot 1 first: the order's slot_addresses (empty
    // while the choice is not offered).
    QStringList addresses() const;
    // Whether the choice is offered (two or more adapters in the subnet).
    bool offered() const;
    // The tiles show this engine's batch from its start; the choice is fixed while it runs.
    void follow(BatchEngine &engine);
    // Whether the tiles are in view (a batch of slots runs, or its last states stay).
    bool tiles_shown() const;
    // The batch's end has been read (its end box closed): the tiles go and the choice
    // takes their place again, so that the idle tab fits the window as before the batch.
    void put_away();

private:
    // Shows the choice where it is offered and no batch of slots runs.
    void show_choice();

    std::function<QString()> connection_address_;
    SlotBoard *board_ = nullptr;
    SlotChooser *chooser_ = nullptr;
    SlotTiles *tiles_ = nullptr;
    QTimer *look_again_ = nullptr;
    QString subnet_;        // the subnet whose adapters are offered
    bool running_ = false;  // a batch runs (its choice fixed)
};

}  // namespace korvane
