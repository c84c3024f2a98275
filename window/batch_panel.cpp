// The batch panel's group box: its grid, the MAC and IP toggles and the two previews.
// It stands beside the single panel (provision_tab.cpp), so it keeps to half the tab's
// width: long texts wrap, the long check boxes span two columns.
// Starting and following a batch is in batch_run.cpp, auto-fill in batch_autofill.cpp.

#include "window/batch_panel.h"

#include <QCheckBox>
#include <QDate>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>

#include "provisioning/batch_engine.h"
#include "window/batch_label_run.h"
#include "window/batch_slots.h"
#include "provisioning/slot_board.h"
#include "provisioning/batch_plan.h"
#include "window/hands_free_controls.h"
#include "window/slot_chooser.h"
#include "window/slot_tiles.h"
#include "provisioning/provision_worker.h"
#include "records/device_memory.h"
#include "records/identity.h"

namespace korvane {

namespace {

// A widget of the panel, named as tests know it.
template <typename W>
W *named(W *widget, const char *name) {
    widget->setObjectName(QString::fromLatin1(name));
    return widget;
}

}  // namespace

BatchPanel::BatchPanel(MacLedger &ledger, SharedLedgerLink &shared, UnitLedgerCheck &ledger_check, Log &log,
                       DeviceMemory &memory, std::function<QString()> connection_address, const QString &program_dir,
                       QWidget *parent)
    : QGroupBox(QStringLiteral("批量配置（逐台上电，依次写入）"), parent),
      ledger_(ledger),
      shared_(shared),
      ledger_check_(ledger_check),
      log_(log),
      memory_(memory),
      connection_address_(std::move(connection_address)),
      labels_(new BatchLabelRun(log, this, program_dir)),
      batch_slots_(new BatchSlots(connection_address_, this)),
      timings_(std::make_unique<WorkerTimings>()) {
    build();
    // A slot's label shows on its tile.
    connect(labels_, &BatchLabelRun::label_done, &batch_slots_->board(), &SlotBoard::label_done);
    // A discovered unit's brand and model become the PN's.
    connect(&memory_, &DeviceMemory::changed, this, &BatchPanel::update_pn_preview);
}

// A worker still running goes with the panel: aborted and waited for.
BatchPanel::~BatchPanel() {
    // The progress widgets belong to the layout they were handed to; any never handed
    // over go with the panel.
    for (QWidget *widget : {static_cast<QWidget *>(progress_bar), static_cast<QWidget *>(progress_label),
                            static_cast<QWidget *>(hands_free_->wait_line())}) {
        if (widget && !widget->parentWidget())
            delete widget;
    }
}

void BatchPanel::build() {
    auto *grid = new QGridLayout(this);

    grid->addWidget(new QLabel(QStringLiteral("起始序号:")), 0, 0);
    batch_start_sn = named(new QSpinBox, "batch_start_sn");
    batch_start_sn->setRange(0, 16777215);
    batch_start_sn->setValue(1);
    grid->addWidget(batch_start_sn, 0, 1);
    btn_auto = named(new QPushButton(QStringLiteral("自动填充 (从记录)")), "btn_auto");
    grid->addWidget(btn_auto, 0, 2);
    grid->addWidget(new QLabel(QStringLiteral("数量:")), 0, 3);
    batch_count = named(new QSpinBox, "batch_count");
    batch_count->setRange(1, MAX_BATCH_COUNT);
    batch_count->setValue(10);
    grid->addWidget(batch_count, 0, 4);
    btn_abort = named(new QPushButton(QStringLiteral("中止")), "btn_abort");
    btn_abort->setStyleSheet(QStringLiteral("background-color: #f44336; color: white; font-weight: bold;"));
    btn_abort->setEnabled(false);
    grid->addWidget(btn_abort, 0, 5);

    // The two long check boxes span the first two columns, so that the panel stays narrow
    // enough to stand beside the single panel; their fields follow to the right.
    batch_assign_mac = named(new QCheckBox(QStringLiteral("分配 MAC（自动递增）")), "batch_assign_mac");
    grid->addWidget(batch_assign_mac, 1, 0, 1, 2);
    batch_mac_label_model = named(new QLabel(QStringLiteral("型号 (hex):")), "batch_mac_label_model");
    batch_mac_label_model->setVisible(false);
    grid->addWidget(batch_mac_label_model, 1, 2);
    batch_model = named(new QLineEdit(QStringLiteral("01")), "batch_model");
    batch_model->setMaximumWidth(60);
    batch_model->setVisible(false);
    grid->addWidget(batch_model, 1, 3, 1, 2);

    batch_assign_ip = named(new QCheckBox(QStringLiteral("分配 IP（自动递增）")), "batch_assign_ip");
    grid->addWidget(batch_assign_ip, 2, 0, 1, 2);
    batch_base_ip = named(new QLineEdit(QStringLiteral("10.10.10.101")), "batch_base_ip");
    batch_base_ip->setPlaceholderText(QStringLiteral("e.g. 10.10.10.101 → .101, .102, ..."));
    batch_base_ip->setEnabled(false);
    grid->addWidget(batch_base_ip, 2, 2, 1, 3);

    grid->addWidget(new QLabel(QStringLiteral("批次:")), 3, 0);
    batch_no = named(new QSpinBox, "batch_no");
    batch_no->setRange(1, 26);
    batch_no->setValue(1);
    batch_no->setMaximumWidth(60);
    batch_no->setToolTip(QStringLiteral("1→A, 2→B, ... 26→Z"));
    grid->addWidget(batch_no, 3, 1);
    batch_batch_letter = named(new QLabel(QStringLiteral("→ A")), "batch_batch_letter");
    batch_batch_letter->setStyleSheet(QStringLiteral("color:#1976D2; font-weight:bold;"));
    grid->addWidget(batch_batch_letter, 3, 2);
    batch_pn_preview = named(new QLabel(QStringLiteral("PN: (brand/model from device)")), "batch_pn_preview");
    batch_pn_preview->setStyleSheet(QStringLiteral("color: #666;"));
    // Brand and model come from the units' own answers: shown as text, never as markup.
    batch_pn_preview->setTextFormat(Qt::PlainText);
    // The previews wrap rather than widen the panel: beside the single panel it has half
    // the tab's width, and a preview with MACs and IPs is longer than that.
    batch_pn_preview->setWordWrap(true);
    grid->addWidget(batch_pn_preview, 3, 3, 1, 3);

    batch_preview = named(new QLabel, "batch_preview");
    batch_preview->setStyleSheet(QStringLiteral("color: #0066cc;"));
    batch_preview->setTextFormat(Qt::PlainText);
    batch_preview->setWordWrap(true);
    grid->addWidget(batch_preview, 4, 0, 1, 6);

    btn_batch = named(new QPushButton(QStringLiteral("开始批量")), "btn_batch");
    btn_batch->setStyleSheet(
        QStringLiteral("background-color: #2196F3; color: white; font-weight: bold; padding: 8px;"));
    grid->addWidget(btn_batch, 5, 0, 1, 6);

    // Not remembered: the tool keeps no settings, so each start begins unticked.
    batch_print_labels = named(new QCheckBox(QStringLiteral("每台成功后打印标签")), "batch_print_labels");
    grid->addWidget(batch_print_labels, 6, 0, 1, 2);
    // The hands-free boxes share the labels' row: a row more would push the batch's start
    // below the fold of a 1400 x 800 window once both panels show all their fields.
    hands_free_ = new HandsFreeControls(this);
    grid->addWidget(hands_free_->options_row(), 6, 2, 1, 4);
    // The slots' choice is laid out by the tab under the single panel (slot_chooser()),
    // where their tiles stand while they run: under the boxes above, it would push the
    // batch's buttons below the fold at 1400 x 800.

    // Laid out by the tab below both panels (progress_widgets()).
    progress_bar = named(new QProgressBar, "progress_bar");
    progress_bar->setFormat(QStringLiteral("%v/%m - %p%"));
    progress_bar->setValue(0);
    progress_label = named(new QLabel, "progress_label");
    // Made now: a batch shows and hides it whether or not it was laid out.
    hands_free_->wait_label();

    connect(btn_auto, &QPushButton::clicked, this, &BatchPanel::auto_fill);
    connect(btn_abort, &QPushButton::clicked, this, &BatchPanel::abort);
    connect(btn_batch, &QPushButton::clicked, this, &BatchPanel::start);
    connect(batch_assign_mac, &QCheckBox::stateChanged, this, &BatchPanel::toggle_mac);
    connect(batch_assign_ip, &QCheckBox::stateChanged, this, &BatchPanel::toggle_ip);
    connect(batch_no, qOverload<int>(&QSpinBox::valueChanged), this, [this] {
        update_pn_preview();
        update_preview();
    });
    connect(batch_start_sn, qOverload<int>(&QSpinBox::valueChanged), this, &BatchPanel::update_preview);
    connect(batch_count, qOverload<int>(&QSpinBox::valueChanged), this, &BatchPanel::update_preview);
    connect(batch_base_ip, &QLineEdit::textChanged, this, &BatchPanel::update_preview);
    connect(batch_model, &QLineEdit::textChanged, this, &BatchPanel::update_preview);

    // The PN preview keeps its placeholder until the batch number changes or a new unit
    // is discovered; the range preview shows at once.
    update_preview();
}

void BatchPanel::toggle_mac(int state) {
    const bool on = state == Qt::Checked;
    batch_mac_label_model->setVisible(on);
    batch_model->setVisible(on);
    update_preview();
}

void BatchPanel::toggle_ip(int state) {
    batch_base_ip->setEnabled(state == Qt::Checked);
    update_preview();
}

void BatchPanel::update_preview() {
    BatchPreviewInput in;
    in.start = batch_start_sn->value();
    in.count = batch_count->value();
    in.batch_letter = batch_num_to_letter(batch_no->value());
    in.assign_mac = batch_assign_mac->isChecked();
    in.model_text = batch_model->text();
    in.assign_ip = batch_assign_ip->isChecked();
    in.base_ip = batch_base_ip->text();
    batch_preview->setText(batch_preview_text(in));
    // A base IP the start would refuse shows the refusal itself, in the error colour.
    const bool refused = !batch_base_ip_error(in.assign_ip, in.base_ip).isEmpty() &&
                         !(in.assign_mac && !parse_model_code(in.model_text));
    batch_preview->setStyleSheet(refused ? QStringLiteral("color: #C62828;") : QStringLiteral("color: #0066cc;"));
}

void BatchPanel::update_pn_preview() {
    const int batch = batch_no->value();
    batch_batch_letter->setText(QStringLiteral("→ %1").arg(batch_num_to_letter(batch)));
    batch_pn_preview->setText(QStringLiteral("PN: %1").arg(pn_of(batch)));
}

QString BatchPanel::pn_of(int batch) const {
    return assemble_pn(memory_.brand(), memory_.model(), batch, QDate::currentDate());
}

QList<QWidget *> BatchPanel::progress_widgets() const {
    return {progress_bar, progress_label, hands_free_->wait_label()};
}

SlotTiles *BatchPanel::slot_tiles() const { return batch_slots_->tiles(); }

SlotChooser *BatchPanel::slot_chooser() const { return batch_slots_->chooser(); }

void BatchPanel::refresh_slots() { batch_slots_->refresh(); }

void BatchPanel::set_worker_timings(const WorkerTimings &timings) { *timings_ = timings; }

}  // namespace korvane
