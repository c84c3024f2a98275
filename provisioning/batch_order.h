#pragma once
// The value that describes one batch: what the operator asked for, as the window's
// fields or the command line's options give it. Both front ends fill one in and hand it
// to the batch engine (batch_engine.h), which checks it once, here, with the words the
// operator is refused with, before anything is planned or sent.

#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

#include "provisioning/batch_plan.h"

namespace korvane {

struct BatchOrder {
    qint64 start = 1;
    // The count field: the confirmation's first line and the progress bar's maximum
    // (a gap list may hold fewer numbers).
    int count = 10;
    // A gap list auto-fill chose: its first `count` numbers are the batch's instead of
    // start, start + 1, ...
    std::optional<QList<qint64>> gaps;
    bool assign_mac = false;
    QString model_text;  // the model code in hex; read only with MAC assignment
    bool assign_ip = false;
    QString base_ip;  // read only with IP assignment
    // The connection address: the batch's subnet is its, and a hands-free batch takes
    // its units when they answer from it (the factory address).
    QString address;
    int batch_no = 1;     // 1..26, the batch letter A..Z
    QString part_number;  // the same for the whole batch
    bool hands_free = false;
    bool print_labels = false;  // a label for each unit recorded OK
    // The station's slots, each named by this PC's own address on that slot's adapter,
    // in the order the operator gave them (slot 1 first). Each slot writes its own units
    // at once with the others, over the one list of numbers. Empty: the one unit at a time
    // of a station without slots.
    QStringList slot_addresses;

    // The units' sequence numbers, in the order the units are taken.
    QList<qint64> numbers() const { return batch_sequence(gaps, start, count); }
    // The model code, 0 without MAC assignment (or with a model the check refuses).
    quint32 model() const;
    // The base IP the units' addresses count up from; empty without IP assignment.
    QString new_ip_base() const { return assign_ip ? base_ip.trimmed() : QString(); }
    QString connection_address() const { return address.trimmed(); }
    QString subnet() const;
    QChar batch_letter() const;
    QString batch_code() const { return QString(batch_letter()); }
    // The factory address a hands-free batch watches; empty for a prompted one.
    QString hands_free_address() const { return hands_free ? connection_address() : QString(); }
    // What the confirmation says (shared_ledger: the station reserves numbers across
    // stations, and the operator is told that internal codes are not).
    BatchConfirmInput confirmation(bool shared_ledger) const;
};

// Why the batch may not start as described, the line the log (or the command line) is
// told; empty when it may. The model code, then the addresses, then hands-free's need
// to tell written units apart, then the slots (each an address of this PC, in the
// batch's subnet, given once; a batch of slots takes its units hands-free).
QString batch_order_refusal(const BatchOrder &order);
// The slots' part of it: empty for a batch without slots.
QString batch_slots_refusal(const BatchOrder &order);

}  // namespace korvane
