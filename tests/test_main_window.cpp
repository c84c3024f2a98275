// The main window on the offscreen platform against a scripted unit on loopback: its
// frame and layout, the connection bar wired to the log and the status bar, and
// shutdown. The bar's own handling of every answer is tested on the bar alone
// (test_connection_bar).
#include <QCheckBox>
#include <QCloseEvent>
#include <QFile>
#include <QLabel>
#include <QLayout>
#include <QProgressBar>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QStatusBar>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTextEdit>
#include <QMouseEvent>
#include <QProcess>
#include <QRegularExpression>
#include <QScrollArea>
#include <QScrollBar>
#include <QSplitter>
#include <QtTest>
#include <memory>
#include <optional>
#ifdef Q_OS_WIN
#include <windows.h>
#endif

#include "device_io/tcp_client.h"
#include "support/log_reader.h"
#include "support/production_tool_probe.h"
#include "support/sample_config.h"
#include "support/scripted_peer.h"
#include "window/hands_free_controls.h"
#include "window/production_tool.h"

using namespace korvane;

using namespace peer;

namespace {

const QString kDeviceLine = sample_config_device_line();

struct Fixture {
    QTemporaryDir dir;
    std::unique_ptr<ProductionTool> window;
    ProductionToolProbe probe;  // its widgets and state
    explicit Fixture(quint16 port) {
        window = std::make_unique<ProductionTool>(dir.path());
        probe = ProductionToolProbe(*window);
        probe.conn_ip()->setText(ScriptedPeer::host());
        probe.conn_port()->setValue(port);
    }
    QVector<LogLine> log() const { return read_log_after_start(probe.log_text()); }
    bool wait_line(const QString &text, int ms = waits::EVENT_MS) {
        return wait_for_log_line(probe.log_text(), text, ms);
    }
    int count(const QString &text) const { return log_count(probe.log_text(), text); }
};

// Whether PostgreSQL's client library is loaded into this process.
bool libpq_loaded() {
#ifdef Q_OS_WIN
    return GetModuleHandleW(L"libpq.dll") != nullptr;
#else
    QFile maps(QStringLiteral("/proc/self/maps"));
    if (!maps.open(QIODevice::ReadOnly))
        return false;
    return maps.readAll().contains("/libpq.so");
#endif
}

}  // namespace

class TestMainWindow : public QObject {
    Q_OBJECT
private slots:
    void starts_idle_with_its_frame();
    void first_log_line_says_which_build();
    void connect_query_and_disconnect_round();
    void log_shows_markup_as_text();
    void icon_only_when_the_file_exists();
    void close_disconnects_the_client();
    void layout_at_1400_by_800();
    void libpq_is_loaded_only_for_a_shared_ledger();
};

void TestMainWindow::starts_idle_with_its_frame() {
    QTemporaryDir dir;
    ProductionTool w(dir.path());
    ProductionToolProbe probe(w);
    QCOMPARE(w.windowTitle(), QStringLiteral("Korvane Production Tool v1.4"));
    QCOMPARE(w.geometry().size(), QSize(1400, 800));
    QCOMPARE(w.font().family(), QStringLiteral("Microsoft YaHei"));
    QCOMPARE(probe.conn_status()->text(), QStringLiteral("● 未连接"));
    QCOMPARE(probe.conn_status()->styleSheet(), QStringLiteral("color: red; font-weight: bold;"));
    QCOMPARE(probe.btn_connect()->text(), QStringLiteral("连接"));
    QVERIFY(!probe.btn_query()->isEnabled());
    QCOMPARE(probe.conn_ip()->text(), QStringLiteral("10.10.10.100"));
    QCOMPARE(probe.conn_port()->value(), 6000);
    QCOMPARE(probe.conn_port()->minimum(), 1);
    QCOMPARE(probe.conn_port()->maximum(), 65535);
    QCOMPARE(probe.device_info_label()->text(), QStringLiteral("设备: (未连接)"));
    QCOMPARE(probe.device_info_label()->height(), 28);
    QCOMPARE(w.statusBar()->currentMessage(), QStringLiteral("就绪"));
    QVERIFY(read_log_after_start(probe.log_text()).isEmpty());  // only which build this is
    QVERIFY(probe.log_text()->isReadOnly());
    QCOMPARE(probe.tabs()->currentIndex(), 0);
    // The ledger exists from the start, with its header row.
    QVERIFY(QFile::exists(dir.filePath(QStringLiteral("mac_ledger.csv"))));
}

namespace {

// The version in the build files (the top CMakeLists.txt's project() line).
QString project_version() {
    QFile cmake(QStringLiteral(KORVANE_SOURCE_DIR "/CMakeLists.txt"));
    if (!cmake.open(QIODevice::ReadOnly))
        return QString();
    const QRegularExpression version(QStringLiteral(R"(project\(\w+ VERSION ([0-9.]+))"));
    return version.match(QString::fromUtf8(cmake.readAll())).captured(1);
}

// Whether git knows `revision` as a commit of these sources, HEAD or one before it (a
// build made before the latest commits says the commit it was built from); nothing
// when the sources are no git checkout.
std::optional<bool> is_commit_of_these_sources(const QString &revision) {
    auto git = [](const QStringList &args) {
        QProcess process;
        process.start(QStringLiteral("git"),
                      QStringList{QStringLiteral("-C"), QStringLiteral(KORVANE_SOURCE_DIR)} + args);
        if (!process.waitForFinished(waits::EVENT_MS) || process.exitStatus() != QProcess::NormalExit)
            return -1;
        return process.exitCode();
    };
    if (git({QStringLiteral("rev-parse"), QStringLiteral("--git-dir")}) != 0)
        return std::nullopt;
    return git({QStringLiteral("merge-base"), QStringLiteral("--is-ancestor"), revision, QStringLiteral("HEAD")}) == 0;
}

}  // namespace

// Ten stations, each to be told apart: the window's first log line names the version of
// the build files and, built from a git checkout, the commit. However the window was
// started (scripts, a shortcut, a test), it writes the line itself.
void TestMainWindow::first_log_line_says_which_build() {
    const QString version = project_version();
    QVERIFY(!version.isEmpty());
    QTemporaryDir dir;
    ProductionTool w(dir.path());
    ProductionToolProbe probe(w);
    const QVector<LogLine> log = read_log(probe.log_text());
    QCOMPARE(log.size(), 1);
    const QString expected = QStringLiteral("Korvane Production Tool v") + version;
    QVERIFY2(log.first().text == expected || log.first().text.startsWith(expected + QStringLiteral(" (rev ")),
             qPrintable(log.first().text));
    QCOMPARE(log.first().color, log_color::black);
    const std::optional<bool> in_git = is_commit_of_these_sources(QStringLiteral("HEAD"));
    if (in_git) {
        // Built from a git checkout: the line names its commit ("-dirty" with changes).
        const QRegularExpression rev(QStringLiteral(R"(\(rev ([0-9a-f]{7,40})(-dirty)?\)$)"));
        const QRegularExpressionMatch m = rev.match(log.first().text);
        QVERIFY2(m.hasMatch(), qPrintable(log.first().text));
        QVERIFY2(is_commit_of_these_sources(m.captured(1)).value_or(false), qPrintable(m.captured(1)));
    }
    // The window's title keeps its own text.
    QCOMPARE(w.windowTitle(), QStringLiteral("Korvane Production Tool v1.4"));
}

void TestMainWindow::connect_query_and_disconnect_round() {
    ScriptedPeer unit({{await_frames(1), send(answer(TCP_CMD_NET_CONFIG_GET, sample_config_answer()))}});
    Fixture f(unit.port());
    // Blanks around the address: the connection goes to the trimmed text, the green line
    // shows the field as typed.
    f.probe.conn_ip()->setText(QStringLiteral(" 127.0.0.1 "));
    QTest::mouseClick(f.probe.btn_connect(), Qt::LeftButton);
    QVERIFY(f.wait_line(sample_config_log_line()));

    const QString port = QString::number(unit.port());
    const QVector<LogLine> lines = f.log();
    QCOMPARE(lines.size(), 4);
    QCOMPARE(lines[0].text, QStringLiteral("连接 127.0.0.1:%1...").arg(port));
    QCOMPARE(lines[0].color, log_color::black);
    QCOMPARE(lines[1].text, as_shown(QStringLiteral("已连接  127.0.0.1 :%1").arg(port)));
    QCOMPARE(lines[1].color, log_color::ok);
    QCOMPARE(lines[2].text, QStringLiteral("Querying device config..."));
    QCOMPARE(lines[2].color, log_color::black);
    QCOMPARE(lines[3].color, log_color::ok);

    QCOMPARE(f.probe.device_info_label()->text(), kDeviceLine);
    QCOMPARE(f.probe.conn_status()->text(), QStringLiteral("● 已连接"));
    QCOMPARE(f.probe.conn_status()->styleSheet(), QStringLiteral("color: green; font-weight: bold;"));
    QCOMPARE(f.probe.btn_connect()->text(), QStringLiteral("断开"));
    QCOMPARE(f.probe.btn_connect()->styleSheet(),
             QStringLiteral("background-color: #f44336; color: white; font-weight: bold;"));
    QVERIFY(f.probe.btn_query()->isEnabled());
    QCOMPARE(f.window->statusBar()->currentMessage(), QStringLiteral("已连接"));

    // What the unit received: exactly one NET_CONFIG_GET, the client's first frame.
    const QVector<Frame> frames = unit.frames(0);
    QCOMPARE(frames.size(), 1);
    QCOMPARE(frames[0].cmd, TCP_CMD_NET_CONFIG_GET);
    QCOMPARE(frames[0].length, quint16(0));
    QCOMPARE(frames[0].sequence, quint16(1));

    // Query again from the button.
    QTest::mouseClick(f.probe.btn_query(), Qt::LeftButton);
    QVERIFY(unit.wait_for_frames(0, 2));
    QCOMPARE(unit.frames(0)[1].sequence, quint16(2));

    // The operator disconnects: the bar's first look, "已断开连接" twice, no error.
    QTest::mouseClick(f.probe.btn_connect(), Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(f.count(QStringLiteral("已断开连接")), 2, waits::EVENT_MS);
    QCOMPARE(f.probe.conn_status()->text(), QStringLiteral("● 未连接"));
    QCOMPARE(f.probe.btn_connect()->text(), QStringLiteral("连接"));
    QCOMPARE(f.probe.btn_connect()->styleSheet(),
             QStringLiteral("background-color: #4CAF50; color: white; font-weight: bold;"));
    QVERIFY(!f.probe.btn_query()->isEnabled());
    QCOMPARE(f.probe.device_info_label()->text(), QStringLiteral("设备: (未连接)"));
    QCOMPARE(f.window->statusBar()->currentMessage(), QStringLiteral("未连接"));
    for (const LogLine &l : f.log())
        QVERIFY2(l.color != log_color::err, qPrintable(l.text));
}

void TestMainWindow::log_shows_markup_as_text() {
    QTemporaryDir dir;
    ProductionTool w(dir.path());
    ProductionToolProbe probe(w);
    const QString hostile = QStringLiteral("<img src=\"file:///etc/passwd\"><b>X1</b> & > done");
    probe.log_panel()->warn(hostile);
    const QVector<LogLine> lines = read_log_after_start(probe.log_text());
    QCOMPARE(lines.size(), 1);
    QCOMPARE(lines[0].text, as_shown(hostile));
    QCOMPARE(lines[0].color, log_color::warn);
    QVERIFY(!probe.log_text()->toHtml().contains(QStringLiteral("<img")));
    QCOMPARE(lines[0].time.size(), 8);
}

void TestMainWindow::icon_only_when_the_file_exists() {
    QTemporaryDir without;
    ProductionTool plain(without.path());
    QVERIFY(plain.windowIcon().isNull() || plain.windowIcon().cacheKey() == QIcon().cacheKey() ||
            plain.windowIcon().availableSizes().isEmpty());

    QTemporaryDir with;
    QVERIFY(QDir(with.path()).mkpath(QStringLiteral("assets")));
    QVERIFY(QFile::copy(QStringLiteral(KORVANE_SOURCE_DIR "/assets/logo.png"),
                        with.filePath(QStringLiteral("assets/logo.png"))));
    ProductionTool branded(with.path());
    QVERIFY(!branded.windowIcon().availableSizes().isEmpty());
}

void TestMainWindow::close_disconnects_the_client() {
    ScriptedPeer unit({{await_frames(1), send(answer(TCP_CMD_NET_CONFIG_GET, sample_config_answer()))}});
    Fixture f(unit.port());
    f.probe.toggle_connection();
    QVERIFY(f.wait_line(QStringLiteral("Querying device config...")));
    QCloseEvent event;
    QApplication::sendEvent(f.window.get(), &event);
    QVERIFY(event.isAccepted());
    QVERIFY(!f.probe.tcp_client()->is_connected());
    QVERIFY(f.probe.tcp_client()->isFinished() || !f.probe.tcp_client()->isRunning());
    QVERIFY(unit.wait_for_finished(0));
}

namespace {

// Drags the splitter's handle by dy pixels with the mouse, as the operator would.
void drag_handle(QSplitter *splitter, int dy) {
    QSplitterHandle *handle = splitter->handle(1);
    const QPoint start(handle->width() / 2, handle->height() / 2);
    QTest::mousePress(handle, Qt::LeftButton, Qt::NoModifier, start);
    for (int step = 1; step <= 4; ++step) {
        QMouseEvent move(QEvent::MouseMove, start + QPoint(0, dy * step / 4),
                         handle->mapToGlobal(start + QPoint(0, dy * step / 4)), Qt::NoButton, Qt::LeftButton,
                         Qt::NoModifier);
        QApplication::sendEvent(handle, &move);
    }
    QTest::mouseRelease(handle, Qt::LeftButton, Qt::NoModifier, start + QPoint(0, dy));
}

}  // namespace

namespace {

// Both panels' main buttons, the batch's progress and its check boxes (the hands-free
// ones among them) lie inside the Provision tab's viewport, which does not scroll, with
// room left for one more row of check boxes.
void check_provision_tab_in_view(const ProductionToolProbe &probe, bool all_shown) {
    auto *scroll = qobject_cast<QScrollArea *>(probe.tabs()->widget(0));
    QVERIFY(scroll);
    QVERIFY(scroll->widget()->height() >= scroll->widget()->minimumSizeHint().height());
    QCOMPARE(scroll->verticalScrollBar()->value(), 0);
    QCOMPARE(scroll->verticalScrollBar()->maximum(), 0);
    QCOMPARE(scroll->horizontalScrollBar()->maximum(), 0);
    const QRect viewport = scroll->viewport()->rect();
    const QList<QWidget *> needed{
        probe.btn_single_write(),       probe.btn_batch(),          probe.btn_abort(),
        probe.progress_bar(),           probe.batch_print_labels(), probe.hands_free()->hands_free_box(),
        probe.hands_free()->sound_box()};
    for (QWidget *widget : needed) {
        QVERIFY2(widget->isVisible(), widget->metaObject()->className());
        const QRect where(widget->mapTo(scroll->viewport(), QPoint(0, 0)), widget->size());
        QVERIFY2(viewport.contains(where), qPrintable(QStringLiteral("%1 at %2,%3 %4x%5 outside %6x%7%8")
                                                          .arg(widget->metaObject()->className())
                                                          .arg(where.x())
                                                          .arg(where.y())
                                                          .arg(where.width())
                                                          .arg(where.height())
                                                          .arg(viewport.width())
                                                          .arg(viewport.height())
                                                          .arg(all_shown ? " (all shown)" : "")));
    }
    const int spare = viewport.height() - scroll->widget()->minimumSizeHint().height();
    const int row = probe.batch_print_labels()->sizeHint().height() + qMax(0, scroll->widget()->layout()->spacing());
    QVERIFY2(spare >= row, qPrintable(QStringLiteral("%1 px spare, a row takes %2").arg(spare).arg(row)));
}

}  // namespace

void TestMainWindow::layout_at_1400_by_800() {
    QTemporaryDir dir;
    ProductionTool w(dir.path());
    ProductionToolProbe probe(w);
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w, waits::EVENT_MS));
    // The window keeps the size it asks for: nothing's minimum pushes it taller.
    QCOMPARE(w.size(), QSize(1400, 800));
    QSplitter *left = probe.left_splitter();
    QVERIFY(left);
    QCOMPARE(left->widget(0), static_cast<QWidget *>(probe.tabs()));

    // The 480 / 200 the splitter asks for, scaled to the height there is (a few pixels
    // less than 680 at this window size), in the same proportion.
    const QList<int> sizes = left->sizes();
    QVERIFY2(qAbs(sizes.at(0) - 480) <= 10 && qAbs(sizes.at(1) - 200) <= 10,
             qPrintable(QStringLiteral("%1 / %2").arg(sizes.at(0)).arg(sizes.at(1))));
    QVERIFY2(qAbs(sizes.at(0) * 200 - sizes.at(1) * 480) <= 480 * 2,
             qPrintable(QStringLiteral("%1 / %2").arg(sizes.at(0)).arg(sizes.at(1))));
    const int total = sizes.at(0) + sizes.at(1);

    // The Provision tab is never cut: its panels keep at least their height (a smaller
    // window scrolls it). At this size the operator starts a single write or a batch and
    // follows the batch without scrolling: both main buttons, the batch's progress and
    // its check boxes lie inside the tab's viewport, with room left for two more rows of
    // check boxes.
    QCOMPARE(probe.tabs()->currentIndex(), 0);
    // As at the start, and with everything shown that the operator can show: both panels
    // assigning MACs and IPs, their previews at their longest.
    for (bool all_shown : {false, true}) {
        if (all_shown) {
            for (QCheckBox *box : {probe.single_assign_mac(), probe.single_assign_ip(), probe.batch_assign_mac(),
                                   probe.batch_assign_ip()})
                box->setChecked(true);
            probe.batch_count()->setValue(100);
            probe.batch_start_sn()->setValue(16777000);
            probe.prov_sn()->setValue(16777215);
            QApplication::processEvents();
            // The layouts settle over several rounds of events, however long those take
            // here: until the page is as tall as its contents need and scrolls no more (or
            // the bound passes, and the checks below say what is wrong).
            const auto *scroll = qobject_cast<QScrollArea *>(probe.tabs()->widget(0));
            (void)QTest::qWaitFor(
                [&] {
                    return scroll->widget()->height() >= scroll->widget()->minimumSizeHint().height() &&
                           scroll->verticalScrollBar()->maximum() == 0 && scroll->horizontalScrollBar()->maximum() == 0;
                },
                waits::EVENT_MS);
        }
        check_provision_tab_in_view(probe, all_shown);
        if (QTest::currentTestFailed())
            return;
    }

    // The operator drags the handle both ways: up for a taller log, down for taller tabs.
    drag_handle(left, -200);
    QVERIFY2(left->sizes().at(1) >= sizes.at(1) + 190, qPrintable(QString::number(left->sizes().at(1))));
    QCOMPARE(left->sizes().at(0) + left->sizes().at(1), total);
    drag_handle(left, 300);
    QVERIFY2(left->sizes().at(1) <= sizes.at(1) - 90, qPrintable(QString::number(left->sizes().at(1))));
    QCOMPARE(left->sizes().at(0) + left->sizes().at(1), total);
}

// The shared ledger's client library and the TLS, Kerberos and LDAP libraries it brings
// are loaded only by a station that has a shared ledger: loading them took a noticeable
// part of every start. A station with one finds the library (on Windows beside the
// program) when its configuration is read.
void TestMainWindow::libpq_is_loaded_only_for_a_shared_ledger() {
#ifndef Q_OS_WIN
    if (!QFile::exists(QStringLiteral("/proc/self/maps")))
        QSKIP("no /proc/self/maps to see the loaded libraries in");
#endif
    {
        QTemporaryDir dir;
        ProductionTool window(dir.path());
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window, waits::EVENT_MS));
        QVERIFY(!libpq_loaded());
    }
    // Port 1 on loopback: nothing answers, the connection is refused at once.
    QTemporaryDir dir;
    QFile ini(dir.filePath(QStringLiteral("station.ini")));
    QVERIFY(ini.open(QIODevice::WriteOnly));
    ini.write("[shared_ledger]\nconninfo=\"host=127.0.0.1 port=1 dbname=korvane\"\nstation=A\n");
    ini.close();
    ProductionTool window(dir.path());
    ProductionToolProbe probe(window);
    QVERIFY(libpq_loaded());
    QVERIFY(probe.shared_ledger());
    for (const LogLine &line : read_log(probe.log_text()))
        QVERIFY2(!line.text.contains(QStringLiteral("libpq")), qPrintable(line.text));
}

QTEST_MAIN(TestMainWindow)
#include "test_main_window.moc"
