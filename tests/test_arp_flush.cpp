// The ARP flush of one slot's adapter: the arguments in both systems' forms, and the
// command (the stand-in) started with exactly the arguments of the system this build is
// for. Without an adapter the flush is what it always was: `arp -d IP`. That one
// adapter's entry goes and the others' stay is shown on real adapters by
// test_simulator_slots.

#include <QtTest>

#include "device_io/local_adapter.h"
#include "provisioning/arp_flush.h"
#include "support/arp_stand_in.h"

using namespace korvane;

Q_DECLARE_METATYPE(ArpSyntax)

namespace {

net::LocalAdapter second_slot() {
    net::LocalAdapter a;
    a.address = "10.10.10.12";
    a.name = "enx00e04c680002";
    a.index = 7;
    a.up = true;
    return a;
}

}  // namespace

class TestArpFlush : public QObject {
    Q_OBJECT

private slots:
    void arguments_data() {
        QTest::addColumn<ArpSyntax>("syntax");
        QTest::addColumn<bool>("with_adapter");
        QTest::addColumn<QStringList>("arguments");
        QTest::newRow("Windows, every adapter") << ArpSyntax::Windows << false << QStringList{"-d", "10.10.10.100"};
        QTest::newRow("Unix, every adapter") << ArpSyntax::Unix << false << QStringList{"-d", "10.10.10.100"};
        // Windows names the interface by its own address, net-tools by its name.
        QTest::newRow("Windows, one adapter")
            << ArpSyntax::Windows << true << QStringList{"-d", "10.10.10.100", "10.10.10.12"};
        QTest::newRow("Unix, one adapter")
            << ArpSyntax::Unix << true << QStringList{"-i", "enx00e04c680002", "-d", "10.10.10.100"};
    }
    void arguments() {
        QFETCH(ArpSyntax, syntax);
        QFETCH(bool, with_adapter);
        QFETCH(QStringList, arguments);
        const net::LocalAdapter adapter = with_adapter ? second_slot() : net::LocalAdapter();
        QCOMPARE(arp_delete_arguments("10.10.10.100", adapter, syntax), arguments);
    }

    // The command gets the arguments of this build's system, one by one (no shell), and
    // a flush without an adapter gets today's two.
    void the_command_gets_the_systems_form_data() {
        QTest::addColumn<bool>("with_adapter");
        QTest::addColumn<QString>("windows_form");
        QTest::addColumn<QString>("unix_form");
        QTest::newRow("every adapter") << false << "-d 10.10.10.100"
                                       << "-d 10.10.10.100";
        QTest::newRow("one adapter") << true << "-d 10.10.10.100 10.10.10.12"
                                     << "-i enx00e04c680002 -d 10.10.10.100";
    }
    void the_command_gets_the_systems_form() {
        QFETCH(bool, with_adapter);
        QFETCH(QString, windows_form);
        QFETCH(QString, unix_form);
        ArpStandIn arp;
        const net::LocalAdapter adapter = with_adapter ? second_slot() : net::LocalAdapter();
        QCOMPARE(flush_arp_entry("10.10.10.100", 30000, arp_stand_in_path(), adapter), QString());
        QCOMPARE(arp.calls(), QStringList{system_arp_syntax() == ArpSyntax::Windows ? windows_form : unix_form});
    }
};

QTEST_GUILESS_MAIN(TestArpFlush)
#include "test_arp_flush.moc"
