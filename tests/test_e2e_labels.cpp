// uses-discovery-ports: the batch worker binds UDP 8082; the simulated line hears 127.0.0.255:5000.
//
// Labels printed as a batch goes, through the window against the simulated line, with
// the output chosen as the operator does (the "PDF 文件…" button, then the save dialog):
// one label per unit recorded OK, in the order of the units and already in the file
// when the next unit is asked for; none for a failed unit; and a PDF that cannot be
// written leaves the batch and the ledger as they would be without labels and lists
// the labels not printed.
#include <QCheckBox>
#include <QDir>
#include <QElapsedTimer>
#include <QPrintDialog>
#include <QPrinterInfo>
#include <QThread>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTextEdit>
#include <QtTest>

#include "labels/label_text.h"
#include "provisioning/provision_worker.h"
#include "records/identity.h"
#include "support/batch_rig.h"
#include "support/discovery_ports.h"
#include "support/e2e_support.h"
#include "support/label_tools.h"
#include "support/log_reader.h"
#include "support/modal_answerer.h"
#include "support/production_tool_probe.h"
#include "support/save_dialog.h"
#include "support/unit_mac.h"
#include "support/wine.h"
#include "window/label_output_dialog.h"

using namespace korvane;
using namespace korvane::label_tools;
using namespace unitsim;

namespace {

const QString FACTORY_IP = QStringLiteral("127.0.0.190");
const QString FIRMWARE = QStringLiteral("2.1.4.17");
constexpr int FIRST_SN = 51;
constexpr int FIRST_NEW_OCTET = 192;

QString pn() { return assemble_pn(QStringLiteral("KV"), QStringLiteral("R20"), 1, QDate::currentDate()); }
QString code_of(int k) { return QStringLiteral("A-%1").arg(FIRST_SN + k, 4, 10, QLatin1Char('0')); }
QString new_ip_of(int k) { return QStringLiteral("127.0.0.%1").arg(FIRST_NEW_OCTET + k); }

QStringList row_of(int k, const QString &status) {
    return QStringList{FACTORY_IP, mac_of(FIRST_SN + k), new_ip_of(k), pn(), code_of(k), FIRMWARE, status};
}

void fill_batch_panel(const ProductionToolProbe &w, int units) {
    e2e::fill_batch_panel(w, FACTORY_IP, FIRST_SN, units, new_ip_of(0));
    w.batch_print_labels()->setChecked(true);
    w.set_worker_timings(fast_timings());
}

// The simulated line of `units` units and the window beside it, its batch panel filled
// for them with labels ticked. The line still has to be started.
struct Line {
    e2e::SimLine sim;
    e2e::Station station;
    ProductionToolProbe w;
    explicit Line(int units, const QStringList &faults = {})
        : sim(e2e::line_at(FACTORY_IP, units), faults), w(*station.window) {
        fill_batch_panel(w, units);
    }
};

// Runs a batch of two units whose labels go to out/labels.pdf in the program's folder,
// chosen while that folder is there; once the batch is confirmed, `take_folder` takes it
// away (given its path). The boxes seen: five when the run went as planned, else none.
QList<SeenBox> run_batch_losing_the_pdf_folder(Line &line, const std::function<void(const QString &)> &take_folder) {
    const QString folder = line.station.dir.filePath(QStringLiteral("out"));
    QDir(line.station.dir.path()).mkdir(QStringLiteral("out"));
    SaveDialogAnswer save(folder + QStringLiteral("/labels.pdf"));
    ModalAnswerer boxes(QList<ModalAnswerer::Step>{
        ModalAnswerer::click(QStringLiteral("PDF 文件…")),
        ModalAnswerer::after([&] { take_folder(folder); }, ModalAnswerer::click(QMessageBox::Yes)),
        ModalAnswerer::click(QMessageBox::Yes),
        ModalAnswerer::click(QMessageBox::Yes),
        ModalAnswerer::click(QMessageBox::Ok),
    });
    QTest::mouseClick(line.w.btn_batch(), Qt::LeftButton);
    if (!boxes.wait_answered(5, waits::EVENT_MS) || boxes.unexpected() != 0)
        return {};
    return boxes.seen();
}

// The PDF's page count once it reaches `pages`, or what it has after `timeout_ms`.
// Waits without running the event loop (a box's answerer runs in it).
int pages_within(const QString &pdf, int pages, int timeout_ms) {
    if (!missing_tools().isEmpty())
        return -1;
    QElapsedTimer clock;
    clock.start();
    int now = pdf_info(pdf).value("Pages").toInt();
    while (now < pages && clock.elapsed() < timeout_ms) {
        QThread::msleep(20);
        now = pdf_info(pdf).value("Pages").toInt();
    }
    return now;
}

// The fields of a decoded QR text by key.
QMap<QString, QString> fields_of(const QString &qr_text) {
    QMap<QString, QString> fields;
    for (const auto &field : parse_label_qr_text(qr_text))
        fields.insert(field.first, field.second);
    return fields;
}

// Answers Qt's print dialog as an operator without a printer does: its only choice,
// "Print to File (PDF)", with the file name given, and OK.
class PrintDialogAnswer : public QObject {
public:
    explicit PrintDialogAnswer(const QString &path) : path_(path) {
        connect(&timer_, &QTimer::timeout, this, &PrintDialogAnswer::poll);
        timer_.start(10);
    }
    bool shown = false;

private:
    void poll() {
        auto *dialog = qobject_cast<QPrintDialog *>(QApplication::activeModalWidget());
        if (shown || !dialog || !dialog->isVisible())
            return;
        shown = true;
        if (auto *name = dialog->findChild<QLineEdit *>(QStringLiteral("filename")))
            name->setText(path_);
        QMetaObject::invokeMethod(dialog, "accept", Qt::QueuedConnection);
    }
    QString path_;
    QTimer timer_;
};

LedgerRecord ok_row(const QString &code, const QString &pn) {
    return LedgerRecord{{"时间", QDate::currentDate().toString("MM-dd") + " 09:03:07"},
                        {"IP", FACTORY_IP},
                        {"MAC", "02:4B:01:00:00:2A"},
                        {"新IP", ""},
                        {"PN", pn},
                        {"内部编号", code},
                        {"固件版本", FIRMWARE},
                        {"状态", "OK"}};
}

// Chooses "PDF 文件…" and `pdf` for the batch's labels, as the batch's start does.
bool choose_batch_pdf(const ProductionToolProbe &w, const QString &pdf) {
    w.batch_print_labels()->setChecked(true);
    SaveDialogAnswer save(pdf);
    ModalAnswerer boxes(QList<ModalAnswerer::Step>{ModalAnswerer::click(QStringLiteral("PDF 文件…"))});
    return w.prepare_batch_labels() && boxes.seen().size() == 1;
}

}  // namespace

class TestE2eLabels : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { SKIP_WHEN_DISCOVERY_PORTS_HELD_ELSEWHERE(); }
    void one_label_per_good_unit_in_order();
    void unwritable_pdf_leaves_batch_and_ledger_alone();
    void stopped_batch_lists_the_labels_not_printed();
    void file_printer_gives_one_pdf_in_the_program_folder();
    void labels_with_warnings_are_reported_at_the_end();
    void closing_the_window_finishes_the_labels_being_written();
};

void TestE2eLabels::one_label_per_good_unit_in_order() {
    SKIP_UNDER_WINE(wine::ONE_LOOPBACK_ADDRESS_FOR_UDP);
    Line line(4, {"2:set-fails"});
    QVERIFY2(line.sim.start(), qPrintable(line.sim.problem()));
    auto &[sim, station, w] = line;
    const QString pdf = station.dir.filePath(QStringLiteral("labels_batch.pdf"));

    int pages_when_second_was_asked_for = -1;
    SaveDialogAnswer save(pdf);
    ModalAnswerer boxes(QList<ModalAnswerer::Step>{
        ModalAnswerer::click(QStringLiteral("PDF 文件…")),
        ModalAnswerer::click(QMessageBox::Yes),  // confirmation
        ModalAnswerer::click(QMessageBox::Yes),  // first unit
        // While the operator reads the prompt for the second unit, the first label reaches
        // the file (written on its own thread, without the window's help).
        ModalAnswerer::after([&] { pages_when_second_was_asked_for = pages_within(pdf, 1, waits::EVENT_MS); },
                             ModalAnswerer::click(QMessageBox::Yes)),
        // The failed unit is not rebooted and stays on the bench: swap the next one in.
        ModalAnswerer::after([&] { line.sim.line().advance(); }, ModalAnswerer::click(QMessageBox::Yes)),
        ModalAnswerer::click(QMessageBox::Yes),
        ModalAnswerer::click(QMessageBox::Ok),  // totals
    });
    QTest::mouseClick(w.btn_batch(), Qt::LeftButton);
    QVERIFY2(boxes.wait_answered(7, waits::EVENT_MS), qPrintable(log_texts(w.log_text()).join('\n')));
    QCOMPARE(boxes.unexpected(), 0);

    // The choice came first, with the file name proposed in the program's folder.
    QCOMPARE(boxes.seen().at(0).title, QStringLiteral("打印标签"));
    QCOMPARE(boxes.seen().at(0).button_texts, (QStringList{"打印机…", "PDF 文件…", "取消"}));
    QVERIFY(save.seen().shown);
    QVERIFY2(QRegularExpression("^labels_\\d{8}_\\d{6}\\.pdf$").match(save.seen().proposed_name).hasMatch(),
             qPrintable(save.seen().proposed_name));
    QCOMPARE(boxes.seen().at(1).title, QStringLiteral("确认批量"));
    QCOMPARE(boxes.seen().last().text, QStringLiteral("成功: 3\n失败: 1"));

    QCOMPARE(station.rows(),
             (QList<QStringList>{row_of(0, "OK"), row_of(1, "WRITE_FAIL"), row_of(2, "OK"), row_of(3, "OK")}));

    SKIP_REST_WITHOUT_LABEL_TOOLS();
    // The first label was in the file before the second unit was asked for.
    QCOMPARE(pages_when_second_was_asked_for, 1);
    // One page per good unit, in order; none for the failed one.
    QCOMPARE(pdf_info(pdf).value("Pages"), QStringLiteral("3"));
    const QStringList pages = pdf_text(pdf).split('\f');
    const QList<int> good{0, 2, 3};
    for (int page = 0; page < good.size(); ++page) {
        const QString text = without_blanks(pages.value(page));
        const int k = good.at(page);
        QVERIFY2(text.contains(code_of(k)) && text.contains(mac_of(FIRST_SN + k)) && text.contains(new_ip_of(k)) &&
                     text.contains(pn()) && text.contains("OK"),
                 qPrintable(text));
    }
    QVERIFY(!pdf_text(pdf).contains(code_of(1)));

    // Each page's QR code names its unit.
    const QStringList pictures = pdf_pages_as_png(pdf, station.dir.path());
    QCOMPARE(pictures.size(), 3);
    for (int page = 0; page < good.size(); ++page) {
        const QMap<QString, QString> fields = fields_of(decode_qr(pictures.at(page)));
        const int k = good.at(page);
        QCOMPARE(fields.value("MAC"), mac_of(FIRST_SN + k));
        QCOMPARE(fields.value("SN"), code_of(k));
        QCOMPARE(fields.value("PN"), pn());
        QCOMPARE(fields.value("IP"), new_ip_of(k));
        QCOMPARE(fields.value("DATE"), QDate::currentDate().toString("yyyy-MM-dd"));
    }
    QCOMPARE(log_count(w.log_text(),
                       QStringLiteral("  [OK] Label %1 → %2").arg(code_of(0), QDir::toNativeSeparators(pdf))),
             1);
    QVERIFY(log_has(w.log_text(), QStringLiteral("标签已打印: 3 张 → %1").arg(QDir::toNativeSeparators(pdf))));

    // The box is off until the operator ticks it: a new window starts without it.
    e2e::Station fresh;
    QVERIFY(!ProductionToolProbe(*fresh.window).batch_print_labels()->isChecked());
}

void TestE2eLabels::unwritable_pdf_leaves_batch_and_ledger_alone() {
    SKIP_UNDER_WINE(wine::ONE_LOOPBACK_ADDRESS_FOR_UDP);
    Line line(2);
    QVERIFY2(line.sim.start(), qPrintable(line.sim.problem()));
    auto &[sim, station, w] = line;
    const QString pdf = station.dir.filePath(QStringLiteral("out/labels.pdf"));
    // By the time labels come the folder is a plain file, which no one (root included)
    // can write into.
    const QList<SeenBox> boxes = run_batch_losing_the_pdf_folder(line, [](const QString &folder) {
        QDir(folder).removeRecursively();
        QFile(folder).open(QIODevice::WriteOnly);
    });
    QVERIFY2(boxes.size() == 5, qPrintable(log_texts(w.log_text()).join('\n')));

    // The batch went on to its end, every unit written and recorded as without labels.
    QCOMPARE(station.rows(), (QList<QStringList>{row_of(0, "OK"), row_of(1, "OK")}));
    for (int k = 1; k <= 2; ++k)
        QCOMPARE(sim.flash_mac(k), mac_of(FIRST_SN + k - 1));
    QVERIFY(!QFileInfo::exists(pdf));

    // Each failure logged; the labels not printed listed at the end, in the log and in
    // the totals box.
    const QStringList lines = log_texts(w.log_text());
    for (int k = 0; k < 2; ++k) {
        const QString failed = QStringLiteral("[FAIL] Label %1 not printed: ").arg(code_of(k));
        QVERIFY2(std::any_of(lines.begin(), lines.end(),
                             [&](const QString &l) { return l.trimmed().startsWith(failed); }),
                 qPrintable(lines.join('\n')));
    }
    QVERIFY(log_has(w.log_text(), QStringLiteral("标签未打印 (2 张): %1 (%2), %3 (%4)")
                                      .arg(code_of(0), mac_of(FIRST_SN), code_of(1), mac_of(FIRST_SN + 1))));
    QCOMPARE(boxes.last().text,
             QStringLiteral("成功: 2\n失败: 0\n\n标签未打印: 2 张\n%1 (%2)\n%3 (%4)\n可在“📋 记录”标签页补打。")
                 .arg(code_of(0), mac_of(FIRST_SN), code_of(1), mac_of(FIRST_SN + 1)));
}

void TestE2eLabels::stopped_batch_lists_the_labels_not_printed() {
    SKIP_UNDER_WINE(wine::ONE_LOOPBACK_ADDRESS_FOR_UDP);
    // The second unit resets the connection on the write: the batch stops there.
    Line line(2, {"2:reset=SET"});
    QVERIFY2(line.sim.start(), qPrintable(line.sim.problem()));
    const QList<SeenBox> boxes = run_batch_losing_the_pdf_folder(line, [](const QString &folder) {
        QDir(folder).removeRecursively();
    });
    QVERIFY2(boxes.size() == 5, qPrintable(log_texts(line.w.log_text()).join('\n')));

    // The stop's box lists the good unit's label that could not be written.
    QCOMPARE(boxes.last().title, QStringLiteral("批量已停止"));
    QVERIFY2(boxes.last().text.endsWith(QStringLiteral("\n\n标签未打印: 1 张\n%1 (%2)\n可在“📋 记录”标签页补打。")
                                            .arg(code_of(0), mac_of(FIRST_SN))),
             qPrintable(boxes.last().text));
    QVERIFY(log_has(line.w.log_text(), QStringLiteral("标签未打印 (1 张): %1 (%2)").arg(code_of(0), mac_of(FIRST_SN))));
}

void TestE2eLabels::file_printer_gives_one_pdf_in_the_program_folder() {
    SKIP_UNDER_WINE(wine::ONE_LOOPBACK_ADDRESS_FOR_UDP);
    if (!QPrinterInfo::availablePrinters().isEmpty())
        QSKIP("this machine has a printer: its print dialog would not offer a file alone");
    Line line(3);
    QVERIFY2(line.sim.start(), qPrintable(line.sim.problem()));
    auto &[sim, station, w] = line;
    // Where Qt's "Print to File (PDF)" would write every unit's job, one over the other.
    QVERIFY(QDir(station.dir.path()).mkdir("home"));
    const QString print_pdf = station.dir.filePath("home/print.pdf");

    PrintDialogAnswer print_dialog(print_pdf);
    ModalAnswerer boxes(QList<ModalAnswerer::Step>{
        ModalAnswerer::click(QStringLiteral("打印机…")),
        ModalAnswerer::click(QMessageBox::Yes),  // confirmation
        ModalAnswerer::click(QMessageBox::Yes), ModalAnswerer::click(QMessageBox::Yes),
        ModalAnswerer::click(QMessageBox::Yes),
        ModalAnswerer::click(QMessageBox::Ok),  // totals
    });
    QTest::mouseClick(w.btn_batch(), Qt::LeftButton);
    QVERIFY2(boxes.wait_answered(6, waits::EVENT_MS), qPrintable(log_texts(w.log_text()).join('\n')));
    QCOMPARE(boxes.unexpected(), 0);
    QVERIFY(print_dialog.shown);
    QCOMPARE(boxes.seen().last().text, QStringLiteral("成功: 3\n失败: 0"));

    // Where the output is chosen, the box said there is no printer.
    QCOMPARE(boxes.seen().at(0).text,
             QStringLiteral("每台设备记录为 OK 后立即打印其标签，输出到：\n\n") + NO_PRINTER_NOTE);
    QCOMPARE(boxes.seen().at(0).default_text, QStringLiteral("PDF 文件…"));

    // One PDF for the batch, named as the PDF choice names it, in the program's folder;
    // nothing at the print dialog's file.
    QVERIFY(!QFileInfo::exists(print_pdf));
    const QStringList made = QDir(station.dir.path()).entryList({"labels_*.pdf"});
    QCOMPARE(made.size(), 1);
    QVERIFY2(QRegularExpression("^labels_\\d{8}_\\d{6}\\.pdf$").match(made.first()).hasMatch(),
             qPrintable(made.first()));
    const QString pdf = station.dir.filePath(made.first());
    const QStringList lines = log_texts(w.log_text());
    QVERIFY2(std::any_of(lines.begin(), lines.end(),
                         [&](const QString &l) {
                             return l.contains(QDir::toNativeSeparators(print_pdf)) &&
                                    l.contains(QDir::toNativeSeparators(pdf));
                         }),
             qPrintable(lines.join('\n')));
    QVERIFY2(log_has(w.log_text(), QStringLiteral("标签已打印: 3 张 → %1").arg(QDir::toNativeSeparators(pdf))),
             qPrintable(lines.join(QLatin1Char(10))));

    SKIP_REST_WITHOUT_LABEL_TOOLS();
    QCOMPARE(pdf_info(pdf).value("Pages"), QStringLiteral("3"));
    const QStringList pages = pdf_text(pdf).split('\f');
    for (int k = 0; k < 3; ++k)
        QVERIFY2(without_blanks(pages.value(k)).contains(code_of(k)), qPrintable(pages.value(k)));
}

void TestE2eLabels::labels_with_warnings_are_reported_at_the_end() {
    e2e::Station station;
    const ProductionToolProbe w(*station.window);
    const QString pdf = station.dir.filePath("labels_batch.pdf");
    QVERIFY(choose_batch_pdf(w, pdf));
    // A row edited by hand: a PN no QR code can hold, and an internal code too long for
    // its line.
    w.on_batch_unit_recorded(ok_row("A-0001", pn()));
    w.on_batch_unit_recorded(ok_row("A-0002", QString(3000, QChar('P'))));
    w.on_batch_unit_recorded(ok_row("A-0000000000000000000000000000003", pn()));
    const QString box = w.finish_batch_labels();

    QCOMPARE(box, QStringLiteral("\n\n标签有警告: 2 张\nA-0002: QR: 内容过长; PN 被截断（…）\n"
                                 "A-0000000000000000000000000000003: 内部编号 被截断（…）"));
    const QString file = QDir::toNativeSeparators(pdf);
    QVERIFY(log_has(w.log_text(), QStringLiteral("  [OK] Label A-0001 → %1").arg(file)));
    QVERIFY(
        log_has(w.log_text(), QStringLiteral("  [WARN] Label A-0002 → %1: QR: 内容过长; PN 被截断（…）").arg(file)));
    QVERIFY(log_has(w.log_text(), QStringLiteral("标签已打印: 3 张 → %1").arg(file)));
    QVERIFY(log_has(w.log_text(), QStringLiteral("标签有警告 (2 张): A-0002: QR: 内容过长; PN 被截断（…）, "
                                                 "A-0000000000000000000000000000003: 内部编号 被截断（…）")));
    SKIP_REST_WITHOUT_LABEL_TOOLS();
    QCOMPARE(pdf_info(pdf).value("Pages"), QStringLiteral("3"));
}

void TestE2eLabels::closing_the_window_finishes_the_labels_being_written() {
    e2e::Station station;
    const ProductionToolProbe w(*station.window);
    const QString pdf = station.dir.filePath("labels_batch.pdf");
    QVERIFY(choose_batch_pdf(w, pdf));
    // Units recorded faster than the file is written: labels still queued at the close.
    const int units = 40;
    for (int i = 1; i <= units; ++i)
        w.on_batch_unit_recorded(ok_row(QStringLiteral("A-%1").arg(i, 4, 10, QChar('0')), pn()));
    station.window->close();
    // Every label is in the file once the window has closed.
    SKIP_REST_WITHOUT_LABEL_TOOLS();
    QCOMPARE(pdf_info(pdf).value("Pages"), QString::number(units));
    QVERIFY(without_blanks(pdf_text(pdf)).contains(QStringLiteral("A-%1").arg(units, 4, 10, QChar('0'))));
}

QTEST_MAIN(TestE2eLabels)
#include "test_e2e_labels.moc"
