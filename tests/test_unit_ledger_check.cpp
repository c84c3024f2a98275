// A ledger that cannot take a row stops the window before a unit is touched
// (uses-discovery-ports: a unit and its discovery answer stand ready on loopback, so a
// batch that started would reach them).
//
// Each refusal (unreadable ledger, read-only folder, a full disk, ledger locked by
// another process) is checked in what the units received (nothing), in the ledger file
// (byte for byte as it was) and in what the operator is told (the file, the line, the
// room there is and the room needed, what to do).

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTextEdit>
#include <QtTest>
#include <memory>

#include "device_io/tcp_client.h"
#include "window/production_tool.h"
#include "records/change_lock.h"
#include "records/csv.h"
#include "records/ledger_readiness.h"
#include "support/batch_expect.h"
#include "support/discovery_ports.h"
#include "support/discovery_responder.h"
#include "support/file_bytes.h"
#include "support/file_lock_holder.h"
#include "support/log_reader.h"
#include "support/modal_answerer.h"
#include "support/production_tool_probe.h"
#include "support/read_only_folder.h"
#include "support/sample_config.h"
#include "support/small_disk.h"
#include "support/scripted_peer.h"
#include "support/scripted_unit.h"

using namespace korvane;

namespace {

QStringList ok_row(int sn) {
    return {QStringLiteral("05-14 09:0%1:00").arg(sn % 10),
            QStringLiteral("10.10.10.100"),
            QStringLiteral("02:4B:01:00:00:%1").arg(sn, 2, 10, QLatin1Char('0')),
            QString(),
            QStringLiteral("KV-R20-202605-001"),
            QStringLiteral("A-%1").arg(sn, 4, 10, QLatin1Char('0')),
            QStringLiteral("1.0.3"),
            QStringLiteral("OK")};
}

// Rows 1, 2 and 5, then (line 5) a quote that never closes, then row 7 that a reader
// never reaches: auto-fill on the readable part would propose 3 and 4.
QByteArray unreadable_ledger() {
    return csv_write(LEDGER_FIELDNAMES(), {ok_row(1), ok_row(2), ok_row(5)}) +
           "05-14 09:06:00,10.10.10.100,M6,,\"PN,A-0006,1.0.3,OK\r\n" +
           "05-14 09:07:00,10.10.10.100,M7,,PN,A-0007,1.0.3,OK\r\n";
}

// A ledger in one of the states that cannot take a row; `skip` says why the state
// could not be made here.
struct LedgerState {
    std::unique_ptr<ReadOnlyFolder> read_only;
    std::unique_ptr<FileLockHolder> holder;
    QString skip;
    QString failure;
    QStringList names;  // what the refusal must name
};

void add_refusal_rows() {
    QTest::addColumn<QString>("state");
    QTest::newRow("a quote never closed in an old row") << "unreadable";
    QTest::newRow("read-only folder") << "read-only folder";
    // The disk filled to the last byte: an empty file can still be made there.
    QTest::newRow("a full disk") << "full disk";
    QTest::newRow("locked by another process") << "record lock";
}

// The full disk is a small file system of its own at the program's folder, mounted
// before the window starts there; null for the other states, or with `skip` set when
// no file system can be mounted here.
std::unique_ptr<SmallDisk> small_disk_for(const QString &state, const QString &dir, QString *skip) {
    if (state != QLatin1String("full disk"))
        return nullptr;
    auto disk = std::make_unique<SmallDisk>(dir, 4 * 1024 * 1024);
    if (!disk->active())
        *skip = QStringLiteral("no small file system here: ") + disk->problem();
    return disk;
}

std::unique_ptr<LedgerState> make_state(const QString &state, const QString &dir, SmallDisk *disk) {
    auto s = std::make_unique<LedgerState>();
    const QString path = QDir(dir).filePath(QStringLiteral("mac_ledger.csv"));
    if (state == QLatin1String("unreadable")) {
        if (!write_bytes(path, unreadable_ledger()))
            s->failure = QStringLiteral("cannot write the ledger");
        s->names = QStringList{QDir::toNativeSeparators(path), QStringLiteral("line 5: a quoted field is not closed")};
        return s;
    }
    if (!write_bytes(path, csv_write(LEDGER_FIELDNAMES(), {ok_row(1)})))
        s->failure = QStringLiteral("cannot write the ledger");
    if (state == QLatin1String("full disk")) {
        if (!disk->fill(0))
            s->failure = QStringLiteral("cannot fill the disk");
        s->names = QStringList{QDir::toNativeSeparators(dir), QStringLiteral("可用 0 KB，需要 1.1 MB")};
    } else if (state == QLatin1String("read-only folder")) {
        s->read_only = std::make_unique<ReadOnlyFolder>(dir);
        if (!s->read_only->active())
            s->skip = QStringLiteral("no read-only folder here: ") + s->read_only->problem();
        s->names = QStringList{QDir::toNativeSeparators(dir)};
    } else {
        if (!FileLockHolder::available()) {
            s->skip = QStringLiteral("no record lock to hold on this system");
            return s;
        }
        s->holder = std::make_unique<FileLockHolder>(path, FileLockHolder::Kind::RecordLock);
        if (!s->holder->holding())
            s->failure = s->holder->problem();
        s->names = QStringList{QDir::toNativeSeparators(path),
                               QStringLiteral("locked by process %1").arg(s->holder->pid())};
    }
    return s;
}

// Names and bytes; of the change lock's lasting file, what follows the holder's text
// (every taking of the lock names its holder there anew).
QMap<QString, QByteArray> folder_contents(const QString &dir) {
    QMap<QString, QByteArray> out;
    for (const QFileInfo &info : QDir(dir).entryInfoList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot)) {
        QByteArray bytes = read_bytes(info.filePath());
        if (info.fileName() == QLatin1String("mac_ledger.csv.lock"))
            bytes = bytes.mid(int(ChangeLock::HOLDER_BYTES));
        out.insert(info.fileName(), bytes);
    }
    return out;
}

// The program folder of one refusal case: on a small disk of its own for a full disk
// (`skip` says why the case cannot be made here), and, once the window has started
// there, its ledger put in the case's state, the folder's bytes kept as they were then
// in `before`. The state is the caller's, to end before the window does.
class RefusalFolder {
public:
    explicit RefusalFolder(const QString &state) : state_(state), disk_(small_disk_for(state, path(), &skip)) {}
    QString path() const { return dir_.path(); }
    std::unique_ptr<LedgerState> put_ledger_in_state() {
        std::unique_ptr<LedgerState> ledger = make_state(state_, path(), disk_.get());
        before = folder_contents(path());
        return ledger;
    }

    QString skip;
    QMap<QString, QByteArray> before;

private:
    QTemporaryDir dir_;
    QString state_;
    std::unique_ptr<SmallDisk> disk_;
};

// The refusal box and log lines, as every refusal must look.
void check_refusal(const ProductionToolProbe &probe, const ModalAnswerer &boxes, const QStringList &names) {
    QCOMPARE(boxes.seen().size(), 1);
    const SeenBox &box = boxes.seen().first();
    QCOMPARE(box.title, QStringLiteral("台账无法记录"));
    QCOMPARE(box.icon, QMessageBox::Warning);
    for (const QString &name : names)
        QVERIFY2(box.text.contains(name), qPrintable(box.text));
    QVERIFY2(box.text.contains(QStringLiteral("然后再试")), qPrintable(box.text));  // what to do
    QVERIFY2(box.text.endsWith(QStringLiteral("未向任何设备发送数据。")), qPrintable(box.text));

    const QVector<LogLine> log = read_log(probe.log_text());
    const auto reject = std::find_if(log.begin(), log.end(),
                                     [](const LogLine &l) { return l.text.startsWith(QStringLiteral("[REJECT] ")); });
    QVERIFY(reject != log.end());
    QCOMPARE(reject->color, log_color::err);
    for (const QString &name : names)
        QVERIFY2(reject->text.contains(as_shown(name)), qPrintable(reject->text));
}

}  // namespace

class TestLedgerGate : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { SKIP_WHEN_DISCOVERY_PORTS_HELD_ELSEWHERE(); }
    void batch_start_is_refused_data() { add_refusal_rows(); }
    void batch_start_is_refused();
    void single_write_is_refused_data() { add_refusal_rows(); }
    void single_write_is_refused();
    void auto_fill_on_a_partly_readable_ledger_proposes_nothing();
};

void TestLedgerGate::batch_start_is_refused() {
    QFETCH(QString, state);
    RefusalFolder folder(state);
    if (!folder.skip.isEmpty())
        QSKIP(qPrintable(folder.skip));
    DiscoveryResponder responder;
    QString problem;
    QVERIFY2(responder.start(&problem), qPrintable(problem));
    scripted::ScriptedUnit unit(batch_expect::unit_profile(1));
    scripted::power_only(responder, &unit);

    ProductionTool window(folder.path());
    ProductionToolProbe probe(window);
    probe.conn_ip()->setText(QStringLiteral("127.0.0.1"));
    probe.batch_count()->setValue(1);
    probe.batch_assign_mac()->setChecked(true);
    probe.set_pending_gap_seq(QList<qint64>{3, 4});

    const std::unique_ptr<LedgerState> s = folder.put_ledger_in_state();
    QVERIFY2(s->failure.isEmpty(), qPrintable(s->failure));
    if (!s->skip.isEmpty())
        QSKIP(qPrintable(s->skip));

    // Should the batch start after all, its prompts are answered so that it would reach
    // the unit.
    ModalAnswerer boxes({QMessageBox::Ok, QMessageBox::Yes, QMessageBox::Yes, QMessageBox::Ok});
    QTest::mouseClick(probe.btn_batch(), Qt::LeftButton);
    QVERIFY(boxes.wait_answered(1));
    QTest::qWait(200);  // room for a wrongly started batch to show itself (it can only be missed)
    check_refusal(probe, boxes, s->names);

    QVERIFY(!probe.provision_worker());
    QCOMPARE(responder.request_count(), 0);
    QCOMPARE(unit.peer().connection_count(), 0);
    QCOMPARE(folder_contents(folder.path()), folder.before);
    // Refused before anything is planned: the gap list waits for the repaired ledger.
    QCOMPARE(probe.pending_gap_seq(), (std::optional<QList<qint64>>{QList<qint64>{3, 4}}));
}

void TestLedgerGate::single_write_is_refused() {
    QFETCH(QString, state);
    RefusalFolder folder(state);
    if (!folder.skip.isEmpty())
        QSKIP(qPrintable(folder.skip));
    const QByteArray config = sample_config_answer();
    peer::ScriptedPeer unit(std::vector<peer::Script>{peer::Script{peer::serve([config](const peer::Frame &f) {
        if (f.cmd == TCP_CMD_NET_CONFIG_GET)
            return peer::answer(f.cmd, config);
        return peer::answer(f.cmd, QByteArray(1, '\0'));
    })}});
    ProductionTool window(folder.path());
    ProductionToolProbe probe(window);
    probe.conn_ip()->setText(peer::ScriptedPeer::host());
    probe.conn_port()->setValue(unit.port());
    probe.toggle_connection();
    QVERIFY(unit.wait_for_frames(0, 1));  // the window's own query after connecting
    QVERIFY(wait_for_log_line(probe.log_text(), QStringLiteral("Querying device config...")));

    const std::unique_ptr<LedgerState> s = folder.put_ledger_in_state();
    QVERIFY2(s->failure.isEmpty(), qPrintable(s->failure));
    if (!s->skip.isEmpty())
        QSKIP(qPrintable(s->skip));

    probe.single_assign_mac()->setChecked(true);
    probe.single_assign_ip()->setChecked(true);
    ModalAnswerer boxes({QMessageBox::Ok, QMessageBox::No});
    probe.btn_single_write()->click();
    QVERIFY(boxes.wait_answered(1));
    check_refusal(probe, boxes, s->names);
    QVERIFY(!probe.pending_provision());

    // The next frame the unit gets is the query button's: nothing came in between, and
    // the window's dispatcher still has the answers.
    probe.btn_query()->click();
    QVERIFY(unit.wait_for_frames(0, 2));
    QTest::qWait(100);  // no third frame follows (a slow machine can only make this pass wrongly)
    QList<int> sent;
    for (const peer::Frame &f : unit.frames(0))
        sent << f.cmd;
    QCOMPARE(sent, (QList<int>{TCP_CMD_NET_CONFIG_GET, TCP_CMD_NET_CONFIG_GET}));
    QCOMPARE(folder_contents(folder.path()), folder.before);
    QCOMPARE(boxes.seen().size(), 1);
    probe.tcp_client()->disconnect_from_device();
}

void TestLedgerGate::auto_fill_on_a_partly_readable_ledger_proposes_nothing() {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("mac_ledger.csv"));
    QVERIFY(write_bytes(path, unreadable_ledger()));
    ProductionTool window(dir.path());
    ProductionToolProbe probe(window);
    probe.batch_start_sn()->setValue(40);
    probe.batch_count()->setValue(6);
    probe.set_pending_gap_seq(QList<qint64>{8, 9});

    ModalAnswerer boxes({QMessageBox::Ok});
    probe.auto_fill_sn();
    QVERIFY(boxes.wait_answered(1));
    QCOMPARE(boxes.seen().size(), 1);
    const SeenBox &box = boxes.seen().first();
    QCOMPARE(box.title, QStringLiteral("自动填充"));
    QCOMPARE(box.icon, QMessageBox::Warning);
    for (const QString &name : {QDir::toNativeSeparators(path), QStringLiteral("line 5: a quoted field is not closed")})
        QVERIFY2(box.text.contains(name), qPrintable(box.text));
    QVERIFY2(box.text.endsWith(QStringLiteral("自动填充未提出任何序号。")), qPrintable(box.text));

    // Nothing proposed from the part read (1, 2 and 5 would give the gaps 3 and 4):
    // the fields are as they were, and an earlier gap list is gone, as auto-fill's
    // first step always does.
    QCOMPARE(probe.batch_start_sn()->value(), 40);
    QCOMPARE(probe.batch_count()->value(), 6);
    QVERIFY(!probe.pending_gap_seq());
    const QVector<LogLine> log = read_log_after_start(probe.log_text());
    QVERIFY(!log.isEmpty());
    QCOMPARE(log.first().color, log_color::err);
    QVERIFY2(log.first().text.contains(as_shown(QDir::toNativeSeparators(path))), qPrintable(log.first().text));
    QCOMPARE(read_bytes(path), unreadable_ledger());
}

QTEST_MAIN(TestLedgerGate)
#include "test_unit_ledger_check.moc"
