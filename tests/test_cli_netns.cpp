// korvane-cli on the virtual subnet: scripts/virtual_line.sh puts two units in one network
// namespace and runs the command line in another, both made by the script and removed by
// it. The command line runs with its factory defaults (the 10.10.10.x subnet), finds the
// units there, provisions one and finds it again at its new address. All traffic stays
// inside the two namespaces. Needs root and `ip netns`; skipped otherwise.

#include <QCoreApplication>
#include <QDate>
#include <QTemporaryDir>
#include <QtTest>

#include "records/identity.h"
#include "support/simulator_support.h"
#include "support/virtual_line_run.h"


using namespace korvane;

namespace {

QMap<QString, QJsonObject> units_by_address(const QString &path) {
    QMap<QString, QJsonObject> units;
    for (const QJsonObject &o : simtest::read_json_lines(path))
        units.insert(o.value("ip").toString(), o);
    return units;
}

}  // namespace

class TestCliNetns : public QObject {
    Q_OBJECT

    QString prefix_;

private slots:
    void initTestCase() {
        prefix_ = vline::namespace_prefix("kvc");
        const QString why = vline::unavailable(prefix_);
        if (!why.isEmpty())
            QSKIP(qPrintable(why));
    }

    void discover_and_provision_with_the_factory_defaults() {
        QTemporaryDir dir;
        QFile client(dir.filePath("client.sh"));
        QVERIFY(client.open(QIODevice::WriteOnly));
        client.write(QString("set -e\n"
                             "cd '%1'\n"
                             "'%2' discover --json --dir . > before.json\n"
                             "'%2' provision 10.10.10.100 --ip 10.10.10.150 --mac-model 01 --mac-seq 9 --seq 5 "
                             "--json --dir . > provision.json\n"
                             "sleep 1\n"
                             "'%2' discover --json --dir . > after.json\n")
                         .arg(dir.path(), KORVANE_CLI_PATH)
                         .toUtf8());
        client.close();

        QProcess line;
        vline::start(line, prefix_, dir.filePath("run"),
                     {"-n", "2", "--reboot-ms", "300", "--", "bash", client.fileName()});
        QVERIFY(line.waitForFinished(waits::EVENT_MS));
        QVERIFY2(line.exitCode() == 0, (line.readAllStandardOutput() + line.readAllStandardError()).constData());

        const QMap<QString, QJsonObject> before = units_by_address(dir.filePath("before.json"));
        QCOMPARE(before.keys(), (QStringList{"10.10.10.100", "10.10.10.101"}));
        const QString mac = mac_to_str(generate_mac(0x01, 9));
        const QJsonObject provisioned = simtest::read_json_lines(dir.filePath("provision.json")).value(0);
        QCOMPARE(provisioned.value("outcome").toString(), QStringLiteral("written"));
        QCOMPARE(provisioned.value("row").toObject().value("MAC").toString(), mac);
        QCOMPARE(provisioned.value("row").toObject().value("新IP").toString(), QStringLiteral("10.10.10.150"));

        const QMap<QString, QJsonObject> after = units_by_address(dir.filePath("after.json"));
        QCOMPARE(after.keys(), (QStringList{"10.10.10.101", "10.10.10.150"}));
        QCOMPARE(after["10.10.10.150"].value("mac").toString(), mac);
        QCOMPARE(after["10.10.10.150"].value("serial_number").toString(), QStringLiteral("A-0005"));
        QCOMPARE(after["10.10.10.150"].value("part_number").toString(),
                 assemble_pn("KV", "R20", 1, QDate::currentDate()));

        // The ledger in the program folder holds the row.
        QFile ledger(dir.filePath("mac_ledger.csv"));
        QVERIFY(ledger.open(QIODevice::ReadOnly));
        QVERIFY(ledger.readAll().contains(mac.toUtf8()));
    }
};

QTEST_GUILESS_MAIN(TestCliNetns)
#include "test_cli_netns.moc"
