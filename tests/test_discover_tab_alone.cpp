// The Discover tab built alone, with the services it takes: a log panel, the brand and
// model memory, a program folder, and the two answers the window gives it (the address
// typed in the connection bar, whether a batch runs). Nothing here binds a port: what is
// checked happens before a scanner would start, or without one.

#include <QtTest>

#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableWidget>
#include <QTemporaryDir>

#include "records/device_memory.h"
#include "support/log_reader.h"
#include "window/discover_tab.h"
#include "window/log_panel.h"

using namespace korvane;

namespace {

DeviceInfo heard_unit(int n, const QString &source_ip, int tcp_port) {
    return DeviceInfo{{"mac", QString("02:4B:01:00:00:%1").arg(n, 2, 10, QLatin1Char('0'))},
                      {"mac_hex", QString("024B010000%1").arg(n, 2, 10, QLatin1Char('0'))},
                      {"ip", "10.10.10.100"},
                      {"source_ip", source_ip},
                      {"tcp_port", tcp_port},
                      {"product_name", "LX"},
                      {"product_model", "M7"},
                      {"serial_number", QString("A-%1").arg(n, 4, 10, QLatin1Char('0'))},
                      {"first_seen", "09:00:00"},
                      {"last_seen", "09:00:00"}};
}

}  // namespace

class TestDiscoverTabAlone : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void start_is_refused_while_a_batch_runs();
    void the_chosen_unit_goes_to_the_window_and_the_memory_keeps_its_names();

private:
    QPushButton *button(const char *name) const { return tab->findChild<QPushButton *>(QLatin1String(name)); }
    LogLine last_line() const { return read_log(log->text_view()).value(read_log(log->text_view()).size() - 1); }

    std::unique_ptr<QTemporaryDir> dir;
    std::unique_ptr<LogPanel> log;
    std::unique_ptr<DeviceMemory> memory;
    std::unique_ptr<DiscoverTab> tab;
    bool batch_runs = false;
    int address_asked = 0;
};

void TestDiscoverTabAlone::init() {
    dir = std::make_unique<QTemporaryDir>();
    QVERIFY(dir->isValid());
    log = std::make_unique<LogPanel>();
    memory = std::make_unique<DeviceMemory>();
    batch_runs = false;
    address_asked = 0;
    tab = std::make_unique<DiscoverTab>(
        *log, *memory, dir->path(),
        [this] {
            ++address_asked;
            return QStringLiteral("127.0.0.1");
        },
        [this] { return batch_runs; });
}

void TestDiscoverTabAlone::cleanup() {
    tab.reset();
    memory.reset();
    log.reset();
    dir.reset();
}

void TestDiscoverTabAlone::start_is_refused_while_a_batch_runs() {
    batch_runs = true;
    button("btn_scan_start")->click();
    QCOMPARE(last_line().text, QStringLiteral("批量配置进行中，不能开始扫描（端口 8082 被占用）"));
    QCOMPARE(last_line().color, log_color::warn);
    QCOMPARE(read_log(log->text_view()).size(), 1);
    QCOMPARE(address_asked, 0);  // refused before the address counts
    QVERIFY(!tab->current_scanner());
    QVERIFY(!tab->scanning());
    QVERIFY(tab->files_a_stop_rewrites().isEmpty());
    QVERIFY(button("btn_scan_start")->isEnabled());
    QVERIFY(!button("btn_scan_stop")->isEnabled());
    QCOMPARE(tab->findChild<QLabel *>(QStringLiteral("discover_status"))->text(), QString());

    // A batch start finds no scan to stop: the tab stays as it was, and says nothing.
    tab->stop_for_batch();
    QCOMPARE(read_log(log->text_view()).size(), 1);
    QCOMPARE(tab->findChild<QLabel *>(QStringLiteral("discover_status"))->text(), QString());
}

void TestDiscoverTabAlone::the_chosen_unit_goes_to_the_window_and_the_memory_keeps_its_names() {
    QSignalSpy memory_changed(memory.get(), &DeviceMemory::changed);
    tab->on_scan_new_device(heard_unit(1, "127.0.0.5", 6001));
    tab->on_scan_new_device(heard_unit(2, "127.0.0.7", 6002));
    QCOMPARE(memory_changed.count(), 2);
    QCOMPARE(memory->brand(), QStringLiteral("LX"));
    QCOMPARE(memory->model(), QStringLiteral("M7"));

    QSignalSpy chosen(tab.get(), &DiscoverTab::use_device);
    tab->findChild<QTableWidget *>(QStringLiteral("device_table"))->setCurrentCell(1, 0);
    button("btn_scan_connect")->click();
    QCOMPARE(chosen.count(), 1);
    QCOMPARE(chosen.at(0).at(0).toString(), QStringLiteral("127.0.0.7"));
    QCOMPARE(chosen.at(0).at(1).toInt(), 6002);
    QCOMPARE(last_line().text, QStringLiteral("Selected: #2 127.0.0.7 SN=A-0002"));

    // Nothing chosen: nothing goes out.
    tab->findChild<QTableWidget *>(QStringLiteral("device_table"))->setCurrentCell(-1, -1);
    button("btn_scan_connect")->click();
    QCOMPARE(chosen.count(), 1);
    QCOMPARE(last_line().text, QStringLiteral("No device selected"));
}

QTEST_MAIN(TestDiscoverTabAlone)
#include "test_discover_tab_alone.moc"
