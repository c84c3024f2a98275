#pragma once
// The batch's choice of slots, "工位:": a check box for each network adapter of this PC
// in the batch's subnet (its address and name), ticked to run one unit behind each
// ticked adapter at once. None ticked is a batch without slots, as before. When no
// adapter is in the subnet a hint says so and what a slot needs.
//
// A box reads "10.10.10.11 (以太网 2)" while all of them fit in one row, and only
// "10.10.10.11" (the whole text in its tooltip) when they would not: the choice then
// stays one row high instead of pushing the batch's start button down.
//
// The check boxes are named "slot_choice" and hold their adapter's address in the
// property "address"; the hint is named "slot_hint".

#include <QList>
#include <QString>
#include <QWidget>

#include "provisioning/adapter_choice.h"

class QCheckBox;
class QLabel;
class QResizeEvent;

namespace korvane {

class FlowLayout;

// The hint shown when no adapter of this PC is in the subnet `subnet` (the first three
// parts of the address, "10.10.10"; empty when there is none to name).
QString no_slot_adapter_hint(const QString &subnet);

class SlotChooser : public QWidget {
    Q_OBJECT
public:
    explicit SlotChooser(QWidget *parent = nullptr);

    // The adapters to offer, in this order (this PC's adapters in `subnet`, as listed).
    // An adapter offered again (the same address) keeps its tick; the others start unticked.
    void set_adapters(const QList<AdapterChoice> &adapters, const QString &subnet);
    QList<AdapterChoice> adapters() const { return adapters_; }
    // The ticked adapters in the order offered: slot k is the k-th. Empty: no slots.
    QList<AdapterChoice> chosen() const;

signals:
    // A box was ticked or cleared, or the adapters offered changed what is chosen.
    void chosen_changed();

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    // The long or the short texts, as the width allows.
    void fit_texts();

    QList<AdapterChoice> adapters_;
    QList<QCheckBox *> boxes_;
    QWidget *boxes_row_ = nullptr;
    FlowLayout *flow_ = nullptr;
    QLabel *hint_ = nullptr;
};

}  // namespace korvane
