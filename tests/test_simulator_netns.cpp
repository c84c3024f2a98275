// The virtual subnet: scripts/virtual_line.sh puts the units in one network namespace
// and a client in another, both made by the script and removed by it. The client sees
// the units at 10.10.10.100 and up, re-addresses one and finds it at its new address
// after the reboot. All traffic stays inside the two namespaces. Needs root and
// `ip netns`; skipped otherwise.

#include <QCoreApplication>
#include <QTemporaryDir>
#include <QtTest>

#include "simulator/sim_codec.h"
#include "simulator/unit_state.h"
#include "support/simulator_support.h"
#include "support/virtual_line_run.h"

using namespace unitsim;

namespace {

// A printf format that writes the bytes.
QString printf_escapes(const Bytes &bytes) {
    QString out;
    for (std::uint8_t b : bytes)
        out += QString("\\x%1").arg(b, 2, 16, QChar('0'));
    return out;
}

}  // namespace

class TestSimulatorNetns : public QObject {
    Q_OBJECT

    QString prefix_;

private slots:
    void initTestCase() {
        prefix_ = vline::namespace_prefix("kvt");
        const QString why = vline::unavailable(prefix_);
        if (!why.isEmpty())
            QSKIP(qPrintable(why));
    }

    void a_client_in_its_own_namespace_provisions_a_unit_on_the_virtual_subnet() {
        QTemporaryDir dir;
        const QString log = dir.filePath("units.jsonl");

        // The client: write a new address and MAC with the save flag, reboot the unit,
        // then look for the units with the simulator's probe.
        NetRecord wanted = factory_record({{10, 10, 10, 100}}, {{0x00, 0x1C, 0x4B, 0x10, 0x00, 0x01}}, 6000, 5000);
        wanted.local_ip = {{10, 10, 10, 150}};
        wanted.mac = {{0x02, 0x4B, 0x01, 0x00, 0x00, 0x09}};
        Bytes set = encode_record(wanted);
        set.push_back(1);
        set.push_back(0);
        const Bytes set_frame = encode_frame(CMD_NET_CONFIG_SET, set, 1, 0);
        const Bytes reset_frame = encode_frame(CMD_RESET_DEVICE, Bytes(), 2, 0);
        QFile client(dir.filePath("client.sh"));
        QVERIFY(client.open(QIODevice::WriteOnly));
        client.write(
            QString("set -e\n"
                    "exec 3<>/dev/tcp/10.10.10.100/6000\n"
                    "printf '%1' >&3\n"
                    "printf '%2' >&3\n"
                    "timeout 60 cat <&3 > /dev/null\n"  // until the unit drops the connection
                    // Asks until both answer, the rebooted one from its new address
                    // (its reboot takes as long as the machine lets it).
                    "for i in $(seq 120); do\n"
                    "  out=$('%3' --probe 10.10.10.255 || true)\n"
                    "  case \"$out\" in *10.10.10.101*10.10.10.150*|*10.10.10.150*10.10.10.101*) break ;; esac\n"
                    "  sleep 0.5\n"
                    "done\n"
                    "printf '%s\\n' \"$out\"\n")
                .arg(printf_escapes(set_frame), printf_escapes(reset_frame), UNIT_SIMULATOR_PATH)
                .toUtf8());
        client.close();

        QProcess line;
        vline::start(line, prefix_, dir.filePath("run"),
                     {"-n", "2", "--reboot-ms", "300", "--log", log, "--", "bash", client.fileName()});
        QVERIFY(line.waitForFinished(waits::EVENT_MS));
        const QByteArray out = line.readAllStandardOutput();
        QVERIFY2(line.exitCode() == 0, (out + line.readAllStandardError()).constData());

        QMap<QString, QJsonObject> answers;
        for (const QByteArray &text : out.split('\n')) {
            const QJsonObject o = QJsonDocument::fromJson(text).object();
            if (o.value("kind").toString() == "answer")
                answers.insert(o.value("source_ip").toString(), o);
        }
        QCOMPARE(answers.keys(), (QStringList{"10.10.10.101", "10.10.10.150"}));
        QCOMPARE(answers["10.10.10.150"].value("ip").toString(), QString("10.10.10.150"));
        QCOMPARE(answers["10.10.10.150"].value("mac").toString(), QString("02:4B:01:00:00:09"));

        // The unit received the client's bytes from the client's namespace.
        bool seen = false;
        for (const QJsonObject &r : simtest::read_json_lines(log))
            if (r.value("kind") == "tcp" && r.value("dir") == "in" &&
                r.value("hex").toString() == QString::fromStdString(to_hex(set_frame)))
                seen = seen || r.value("peer").toString() == "10.10.10.2";
        QVERIFY(seen);

        // Both namespaces are gone again.
        QByteArray namespaces;
        QVERIFY(vline::run("ip", {"netns", "list"}, &namespaces));
        QVERIFY2(!namespaces.contains(prefix_.toUtf8()), namespaces.constData());
    }
};

QTEST_GUILESS_MAIN(TestSimulatorNetns)
#include "test_simulator_netns.moc"
