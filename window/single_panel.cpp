// The single panel's widgets and previews; its write button's flow is in single_flow.cpp.
#include <QCheckBox>
#include <QDate>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>

#include "window/single_panel.h"
#include "records/device_memory.h"
#include "provisioning/single_provision.h"
#include "records/identity.h"

namespace korvane {

namespace {

QSpinBox *spin_box(int minimum, int maximum, int value, int max_width = 0) {
    auto *box = new QSpinBox;
    box->setRange(minimum, maximum);
    box->setValue(value);
    if (max_width > 0)
        box->setMaximumWidth(max_width);
    return box;
}

// Plain text only: the PN preview carries a unit's own product name and model (they
// become the PN's brand and model), and a QLabel would render a name that looks like
// markup, loading any image it names.
QLabel *styled_label(const QString &style) {
    auto *label = new QLabel;
    label->setTextFormat(Qt::PlainText);
    label->setStyleSheet(style);
    // Wrapped rather than widening the panel, which has half the tab's width.
    label->setWordWrap(true);
    return label;
}

// A widget that tests reach carries a name of its own.
template <typename W>
W *named(W *widget, const char *name) {
    widget->setObjectName(QString::fromLatin1(name));
    return widget;
}

}  // namespace

SinglePanel::SinglePanel(const Services &services, QWidget *parent)
    : QGroupBox(QStringLiteral("单台配置"), parent), services_(services) {
    build();
    connect(&services_.memory, &DeviceMemory::changed, this, &SinglePanel::update_pn_preview);
}

void SinglePanel::build() {
    auto *grid = new QGridLayout(this);

    grid->addWidget(new QLabel(QStringLiteral("批次:")), 0, 0);
    batch_no_ = named(spin_box(1, 26, 1, 60), "single_batch_no");
    batch_no_->setToolTip(QStringLiteral("1→A, 2→B, ... 26→Z"));
    grid->addWidget(batch_no_, 0, 1);
    batch_letter_ = named(styled_label(QStringLiteral("color:#1976D2; font-weight:bold;")), "single_batch_letter");
    grid->addWidget(batch_letter_, 0, 2);
    grid->addWidget(new QLabel(QStringLiteral("序号:")), 0, 3);
    seq_ = named(spin_box(1, 65535, 1, 80), "single_seq");
    grid->addWidget(seq_, 0, 4);

    pn_preview_ = named(styled_label(QStringLiteral("color: #666;")), "single_pn_preview");
    grid->addWidget(pn_preview_, 1, 0, 1, 3);
    ic_preview_ = named(styled_label(QStringLiteral("color: #666;")), "single_ic_preview");
    grid->addWidget(ic_preview_, 1, 3, 1, 3);

    assign_mac_ = named(new QCheckBox(QStringLiteral("分配 MAC")), "single_assign_mac");
    grid->addWidget(assign_mac_, 2, 0);
    mac_label_model_ = named(new QLabel(QStringLiteral("型号 (hex):")), "single_mac_label_model");
    grid->addWidget(mac_label_model_, 2, 1);
    model_ = named(new QLineEdit(QStringLiteral("01")), "prov_model");
    model_->setMaximumWidth(60);
    grid->addWidget(model_, 2, 2);
    // The MAC sequence on a row of its own, under the model: beside the batch panel the
    // single panel has half the tab's width.
    mac_label_sn_ = named(new QLabel(QStringLiteral("MAC 序号:")), "single_mac_label_sn");
    grid->addWidget(mac_label_sn_, 3, 1);
    mac_sn_ = named(spin_box(0, 16777215, 1), "prov_sn");
    grid->addWidget(mac_sn_, 3, 2, 1, 2);
    for (QWidget *w : {static_cast<QWidget *>(mac_label_model_), static_cast<QWidget *>(model_),
                       static_cast<QWidget *>(mac_label_sn_), static_cast<QWidget *>(mac_sn_)})
        w->setHidden(true);

    assign_ip_ = named(new QCheckBox(QStringLiteral("分配 IP")), "single_assign_ip");
    grid->addWidget(assign_ip_, 4, 0);
    new_ip_ = named(new QLineEdit(QStringLiteral("10.10.10.101")), "prov_new_ip");
    new_ip_->setPlaceholderText(QStringLiteral("如 10.10.10.101"));
    new_ip_->setEnabled(false);
    grid->addWidget(new_ip_, 4, 1, 1, 2);

    preview_ = named(styled_label(QStringLiteral("color: #0066cc; font-weight: bold;")), "single_preview");
    grid->addWidget(preview_, 5, 0, 1, 4);
    write_button_ = named(new QPushButton(QStringLiteral("写入设备")), "btn_single_write");
    write_button_->setStyleSheet(
        QStringLiteral("background-color: #4CAF50; color: white; font-weight: bold; padding: 8px;"));
    grid->addWidget(write_button_, 5, 4, 1, 2);

    const auto spin_changed = qOverload<int>(&QSpinBox::valueChanged);
    connect(batch_no_, spin_changed, this, &SinglePanel::update_pn_preview);
    connect(seq_, spin_changed, this, &SinglePanel::update_pn_preview);
    connect(mac_sn_, spin_changed, this, &SinglePanel::update_preview);
    connect(model_, &QLineEdit::textChanged, this, &SinglePanel::update_preview);
    connect(new_ip_, &QLineEdit::textChanged, this, &SinglePanel::update_preview);
    connect(assign_mac_, &QCheckBox::stateChanged, this, &SinglePanel::toggle_mac);
    connect(assign_ip_, &QCheckBox::stateChanged, this, &SinglePanel::toggle_ip);
    connect(write_button_, &QPushButton::clicked, this, &SinglePanel::write);

    update_pn_preview();
    update_preview();
}

void SinglePanel::update_pn_preview() {
    const int batch = batch_no_->value();
    const QChar letter = batch_num_to_letter(batch);
    batch_letter_->setText(QStringLiteral("→ ") + letter);
    pn_preview_->setText(QStringLiteral("PN: ") +
                         assemble_pn(services_.memory.brand(), services_.memory.model(), batch, QDate::currentDate()));
    ic_preview_->setText(QStringLiteral("内部编号: ") + internal_code(letter, seq_->value()));
}

void SinglePanel::update_preview() {
    preview_->setText(single_preview_line(model_->text(), assign_mac_->isChecked(), quint32(mac_sn_->value()),
                                          assign_ip_->isChecked(), new_ip_->text()));
    // A new IP the write would refuse shows the refusal itself, in the error colour.
    const bool refused = parse_model_code(model_->text()) &&
                         !single_ip_error(assign_ip_->isChecked(), new_ip_->text()).isEmpty();
    preview_->setStyleSheet(refused ? QStringLiteral("color: #C62828; font-weight: bold;")
                                    : QStringLiteral("color: #0066cc; font-weight: bold;"));
}

void SinglePanel::toggle_mac(int state) {
    const bool shown = state != Qt::Unchecked;
    mac_label_model_->setVisible(shown);
    model_->setVisible(shown);
    mac_label_sn_->setVisible(shown);
    mac_sn_->setVisible(shown);
    update_preview();
}

void SinglePanel::toggle_ip(int state) {
    new_ip_->setEnabled(state != Qt::Unchecked);
    update_preview();
}

}  // namespace korvane
