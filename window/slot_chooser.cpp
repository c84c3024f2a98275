#include "window/slot_chooser.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QSet>
#include <QVBoxLayout>
#include <QVariant>

#include "window/flow_layout.h"

namespace korvane {

namespace {

constexpr int BOX_SPACING = 12;

QString long_text(const AdapterChoice &adapter) {
    return adapter.name.isEmpty() ? adapter.address : QStringLiteral("%1 (%2)").arg(adapter.address, adapter.name);
}

}  // namespace

QString no_slot_adapter_hint(const QString &subnet) {
    return QStringLiteral("本机没有 %1 网段的网卡，无可用工位")
        .arg(subnet.isEmpty() ? QStringLiteral("设备") : subnet + QStringLiteral(".x"));
}

SlotChooser::SlotChooser(QWidget *parent) : QWidget(parent) {
    setObjectName(QStringLiteral("slot_chooser"));
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    auto *label = new QLabel(QStringLiteral("工位:"));
    label->setObjectName(QStringLiteral("slot_label"));
    label->setToolTip(
        QStringLiteral("勾选的每个网卡为一个工位，各接一台设备，同时写入；不勾选 = 逐台写入（与以往相同）"));
    row->addWidget(label, 0, Qt::AlignTop);
    // The boxes wrap to a second line rather than widen the batch panel; the hint stands
    // in their place when there are none.
    auto *column = new QVBoxLayout;
    column->setSpacing(0);
    boxes_row_ = new QWidget;
    flow_ = new FlowLayout(boxes_row_, BOX_SPACING);
    column->addWidget(boxes_row_);
    hint_ = new QLabel;
    hint_->setObjectName(QStringLiteral("slot_hint"));
    hint_->setStyleSheet(QStringLiteral("color: #666;"));
    hint_->setWordWrap(true);
    hint_->setTextFormat(Qt::PlainText);
    hint_->setToolTip(
        QStringLiteral("每个工位需一个网卡（每个治具一个 USB 网卡，或交换机的一个 VLAN），"
                       "设本网段的静态地址（如 10.10.10.11、10.10.10.12 …），不设网关"));
    column->addWidget(hint_);
    row->addLayout(column, 1);
    set_adapters({}, QString());
}

void SlotChooser::set_adapters(const QList<AdapterChoice> &adapters, const QString &subnet) {
    const QList<AdapterChoice> before = chosen();
    QSet<QString> ticked;
    for (const AdapterChoice &adapter : before)
        ticked.insert(adapter.address);

    qDeleteAll(boxes_);
    boxes_.clear();
    adapters_ = adapters;
    for (const AdapterChoice &adapter : adapters_) {
        auto *box = new QCheckBox(long_text(adapter));
        box->setToolTip(long_text(adapter));
        box->setObjectName(QStringLiteral("slot_choice"));
        box->setProperty("address", adapter.address);
        box->setChecked(ticked.contains(adapter.address));
        connect(box, &QCheckBox::toggled, this, &SlotChooser::chosen_changed);
        flow_->addWidget(box);
        // At once, also in a panel already on screen (a layout would show it only later).
        box->show();
        boxes_.push_back(box);
    }
    fit_texts();
    hint_->setText(no_slot_adapter_hint(subnet));
    hint_->setVisible(adapters_.isEmpty());
    if (chosen() != before)
        emit chosen_changed();
}

void SlotChooser::resizeEvent(QResizeEvent *event) {
    QWidget::resizeEvent(event);
    fit_texts();
}

void SlotChooser::fit_texts() {
    int needed = 0;
    for (int k = 0; k < boxes_.size(); ++k) {
        QCheckBox *box = boxes_.at(k);
        const QString text = box->text();
        box->setText(long_text(adapters_.at(k)));
        needed += box->sizeHint().width() + (k > 0 ? BOX_SPACING : 0);
        box->setText(text);
    }
    const bool long_texts = needed <= boxes_row_->width();
    for (int k = 0; k < boxes_.size(); ++k) {
        const QString text = long_texts ? long_text(adapters_.at(k)) : adapters_.at(k).address;
        if (boxes_.at(k)->text() != text)
            boxes_.at(k)->setText(text);
    }
}

QList<AdapterChoice> SlotChooser::chosen() const {
    QList<AdapterChoice> list;
    for (int k = 0; k < boxes_.size(); ++k) {
        if (boxes_.at(k)->isChecked())
            list.push_back(adapters_.at(k));
    }
    return list;
}

}  // namespace korvane
