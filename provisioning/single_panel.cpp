// The single panel of the Provision tab: batch number and sequence, the PN and
// internal-code labels, the MAC and IP choices, the preview line and the write button.
#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>

#include "production_tool.h"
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

}  // namespace

QGroupBox *ProductionTool::create_single_panel() {
    auto *group = new QGroupBox(QStringLiteral("单台配置"));
    auto *grid = new QGridLayout(group);

    grid->addWidget(new QLabel(QStringLiteral("批次:")), 0, 0);
    single_batch_no = spin_box(1, 26, 1, 60);
    single_batch_no->setToolTip(QStringLiteral("1→A, 2→B, ... 26→Z"));
    grid->addWidget(single_batch_no, 0, 1);
    single_batch_letter = styled_label(QStringLiteral("color:#1976D2; font-weight:bold;"));
    grid->addWidget(single_batch_letter, 0, 2);
    grid->addWidget(new QLabel(QStringLiteral("序号:")), 0, 3);
    single_seq = spin_box(1, 65535, 1, 80);
    grid->addWidget(single_seq, 0, 4);

    single_pn_preview = styled_label(QStringLiteral("color: #666;"));
    grid->addWidget(single_pn_preview, 1, 0, 1, 3);
    single_ic_preview = styled_label(QStringLiteral("color: #666;"));
    grid->addWidget(single_ic_preview, 1, 3, 1, 3);

    single_assign_mac = new QCheckBox(QStringLiteral("分配 MAC"));
    grid->addWidget(single_assign_mac, 2, 0);
    single_mac_label_model = new QLabel(QStringLiteral("型号 (hex):"));
    grid->addWidget(single_mac_label_model, 2, 1);
    prov_model = new QLineEdit(QStringLiteral("01"));
    prov_model->setMaximumWidth(60);
    grid->addWidget(prov_model, 2, 2);
    // The MAC sequence on a row of its own, under the model: beside the batch panel the
    // single panel has half the tab's width.
    single_mac_label_sn = new QLabel(QStringLiteral("MAC 序号:"));
    grid->addWidget(single_mac_label_sn, 3, 1);
    prov_sn = spin_box(0, 16777215, 1);
    grid->addWidget(prov_sn, 3, 2, 1, 2);
    for (QWidget *w : {static_cast<QWidget *>(single_mac_label_model), static_cast<QWidget *>(prov_model),
                       static_cast<QWidget *>(single_mac_label_sn), static_cast<QWidget *>(prov_sn)})
        w->setHidden(true);

    single_assign_ip = new QCheckBox(QStringLiteral("分配 IP"));
    grid->addWidget(single_assign_ip, 4, 0);
    prov_new_ip = new QLineEdit(QStringLiteral("10.10.10.101"));
    prov_new_ip->setPlaceholderText(QStringLiteral("如 10.10.10.101"));
    prov_new_ip->setEnabled(false);
    grid->addWidget(prov_new_ip, 4, 1, 1, 2);

    single_preview = styled_label(QStringLiteral("color: #0066cc; font-weight: bold;"));
    grid->addWidget(single_preview, 5, 0, 1, 4);
    btn_single_write = new QPushButton(QStringLiteral("写入设备"));
    btn_single_write->setStyleSheet(
        QStringLiteral("background-color: #4CAF50; color: white; font-weight: bold; padding: 8px;"));
    grid->addWidget(btn_single_write, 5, 4, 1, 2);

    const auto spin_changed = qOverload<int>(&QSpinBox::valueChanged);
    connect(single_batch_no, spin_changed, this, &ProductionTool::_update_single_pn_preview);
    connect(single_seq, spin_changed, this, &ProductionTool::_update_single_pn_preview);
    connect(prov_sn, spin_changed, this, &ProductionTool::update_single_preview);
    connect(prov_model, &QLineEdit::textChanged, this, &ProductionTool::update_single_preview);
    connect(prov_new_ip, &QLineEdit::textChanged, this, &ProductionTool::update_single_preview);
    connect(single_assign_mac, &QCheckBox::stateChanged, this, &ProductionTool::_toggle_single_mac);
    connect(single_assign_ip, &QCheckBox::stateChanged, this, &ProductionTool::_toggle_single_ip);
    connect(btn_single_write, &QPushButton::clicked, this, &ProductionTool::provision_single);

    _update_single_pn_preview();
    update_single_preview();
    return group;
}

void ProductionTool::_update_single_pn_preview() {
    if (!single_batch_no)
        return;  // the Discover tab may call this before the panel exists
    const int batch = single_batch_no->value();
    const QChar letter = _batch_num_to_letter(batch);
    single_batch_letter->setText(QStringLiteral("→ ") + letter);
    single_pn_preview->setText(QStringLiteral("PN: ") + _assemble_pn(last_brand(), last_model(), batch));
    single_ic_preview->setText(QStringLiteral("内部编号: ") + internal_code(letter, single_seq->value()));
}

void ProductionTool::update_single_preview() {
    single_preview->setText(single_preview_line(prov_model->text(), single_assign_mac->isChecked(),
                                                quint32(prov_sn->value()), single_assign_ip->isChecked(),
                                                prov_new_ip->text()));
    // A new IP the write would refuse shows the refusal itself, in the error colour.
    const bool refused = parse_model_code(prov_model->text()) &&
                         !single_ip_error(single_assign_ip->isChecked(), prov_new_ip->text()).isEmpty();
    single_preview->setStyleSheet(refused ? QStringLiteral("color: #C62828; font-weight: bold;")
                                          : QStringLiteral("color: #0066cc; font-weight: bold;"));
}

void ProductionTool::_toggle_single_mac(int state) {
    const bool shown = state != Qt::Unchecked;
    single_mac_label_model->setVisible(shown);
    prov_model->setVisible(shown);
    single_mac_label_sn->setVisible(shown);
    prov_sn->setVisible(shown);
    update_single_preview();
}

void ProductionTool::_toggle_single_ip(int state) {
    prov_new_ip->setEnabled(state != Qt::Unchecked);
    update_single_preview();
}

}  // namespace korvane
