// The station's side of the shared ledger that needs no server: station.ini's text as
// the station reads it, the machine identity kept beside the ledger, the checks on the
// server's answers and the words the status bar uses for what stops the shared ledger.
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QtTest>

#include "shared_ledger/server_reply.h"
#include "shared_ledger/station_identity.h"
#include "shared_ledger/station_ini.h"
#include "shared_ledger/store_problem.h"
#include "support/file_bytes.h"
#include "support/read_only_folder.h"

using namespace korvane;

namespace {

// The reference machine. The identity tests load first under this name and then compare other host
// and machine id pairs with it.
const MachineName PC1{QStringLiteral("LINE1-PC"), QStringLiteral("0f1e2d3c4b5a")};

// Builds the path from the same constant the loader's file is named by, so the tests read and
// damage the very file that load_station_identity uses.
QString identity_path(const QTemporaryDir &dir) { return dir.filePath(QString::fromLatin1(STATION_IDENTITY_FILE)); }

}  // namespace

// Each test works on its own text or temporary folder, so the slots share no state and can run
// singly. Qt Test pairs a slot with the one of the same name ending in _data and runs it once for
// each row.
class TestStationIni : public QObject {
    Q_OBJECT
private slots:
    void station_ini_text_data();
    void station_ini_text();

    void identity_is_kept_on_its_machine_and_new_on_another();
    void damaged_or_unwritable_identity();

    void server_numbers_data();
    void server_numbers();
    void problem_words_data();
    void problem_words();
};

// Each row fills either station or error and leaves the other empty. The test chooses its branch
// by whether error is empty, so a row that expects a refusal must name some part of the message.
void TestStationIni::station_ini_text_data() {
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("station");  // the value read, when the text is read
    QTest::addColumn<QString>("error");    // part of the refusal, when it is not

    const QByteArray head("[shared_ledger]\nconninfo=\"host=db.lan user=l1\"\n");
    QTest::newRow("plain") << head + "station=Line 1\n"
                           << "Line 1" << QString();
    // The BOM stands directly before the bracket, so it has to be dropped or the first section
    // would not be recognised. The conninfo value here is unquoted and holds a second '=', which
    // must not make the line unreadable.
    QTest::newRow("Chinese, BOM and CRLF")
        << QByteArray(
               "\xEF\xBB\xBF[shared_ledger]\r\nconninfo=host=db\r\nstation=\xE4\xB8\x80\xE5\x8F\xB7\xE7\xBA\xBF\r\n")
        << QStringLiteral("一号线") << QString();
    // A semicolon starts a comment only at the head of a line; inside a value it is ordinary text.
    QTest::newRow("semicolon kept") << head + "station=Line 7; Hall B\n"
                                    << "Line 7; Hall B" << QString();
    QTest::newRow("comma and its blank kept") << head + "station=Hall B, bay 3\n"
                                              << "Hall B, bay 3" << QString();
    QTest::newRow("outer quotes only dropped") << head + "station=\"Line 1\"\n"
                                               << "Line 1" << QString();
    QTest::newRow("inner quotes kept") << head + "station=Hall \"B\"\n"
                                       << "Hall \"B\"" << QString();
    // Only one pair of quotes is taken off: ""Q"" becomes "Q", not Q.
    QTest::newRow("quoted quotes") << head + "station=\"\"Q\"\"\n"
                                   << "\"Q\"" << QString();
    // The C++ literal ends in a backslash, the letter n and then a real newline. The value must
    // keep the first two as they are, since no escape sequences are decoded.
    QTest::newRow("backslashes kept") << head + "station=C:\\line\\1\\n\n"
                                      << "C:\\line\\1\\n"
                                      << QString();
    QTest::newRow("blanks around kept out") << head + "  station  =   Line 2   \n"
                                            << "Line 2" << QString();
    // The same key stands in two sections with different values. Reading Y shows that keys are
    // kept by section and that X is neither mixed in nor counted as a repetition.
    QTest::newRow("comments and other sections")
        << QByteArray("; made by IT\n# again\n[other]\nstation=X\n[shared_ledger]\nstation=Y\n") << "Y" << QString();
    QTest::newRow("no newline at the end") << head + "station=Z"
                                           << "Z" << QString();
    // The first two bytes happen to form a valid UTF-8 pair, but the third, 0xBA, is a
    // continuation byte with no lead byte before it, so the text as a whole is refused.
    QTest::newRow("GBK, not UTF-8") << head + "station=\xD2\xBB\xBA\xC5\xCF\xDF\n" << QString() << "不是 UTF-8";
    // The length 12 is given because the constructor would otherwise stop at the NUL and the row
    // would test a shorter, valid text. The NUL is refused with the same words as bytes that are
    // not UTF-8.
    QTest::newRow("NUL byte") << head + QByteArray("station=a\0b\n", 12) << QString() << "不是 UTF-8";
    QTest::newRow("station twice") << head + "station=A\nstation=B\n" << QString() << "第 4 行: station 重复出现";
    // The third line stands for a password pasted without its key. The message may give the line
    // number but not the words, which the test checks for below.
    QTest::newRow("pasted line without =")
        << QByteArray("[shared_ledger]\nuser=line1\ns3cret\n") << QString() << "第 3 行无法理解";
    QTest::newRow("section not closed") << QByteArray("[shared_ledger\nstation=A\n") << QString() << "第 1 行";
}

void TestStationIni::station_ini_text() {
    QFETCH(QByteArray, text);
    QFETCH(QString, station);
    QFETCH(QString, error);

    const IniText ini = parse_station_ini(text);
    // A row that expects an error is finished here; the values of a refused text are not looked
    // at.
    if (!error.isEmpty()) {
        QVERIFY2(ini.error.contains(error), qPrintable(ini.error));
        // A refusal never repeats the file's text: it may hold a password.
        QVERIFY(!ini.error.contains(QStringLiteral("s3cret")));
        return;
    }
    QVERIFY2(ini.error.isEmpty(), qPrintable(ini.error));
    // Both lookups give an empty default for a missing section or key, so a station that was not
    // read shows up as a difference from the expected text.
    QCOMPARE(ini.sections.value(QStringLiteral("shared_ledger")).values.value(QStringLiteral("station")), station);
}

// The steps build on one folder: each load meets the file that the one before it left behind, so
// their order matters.
void TestStationIni::identity_is_kept_on_its_machine_and_new_on_another() {
    QTemporaryDir dir;
    const StationIdentity first = load_station_identity(dir.path(), PC1);
    QVERIFY2(first.problem.isEmpty(), qPrintable(first.problem));
    QCOMPARE(first.key.size(), 32);
    QVERIFY(first.notice.isEmpty());
    // The file is read directly, because a key that was returned but not written would be lost at
    // the next start.
    const QJsonObject kept = QJsonDocument::fromJson(read_bytes(identity_path(dir))).object();
    QCOMPARE(kept.value(QStringLiteral("key")).toString(), first.key);
    QCOMPARE(kept.value(QStringLiteral("host")).toString(), PC1.host);
    QCOMPARE(kept.value(QStringLiteral("machine")).toString(), PC1.machine_id);

    // The next start on the same machine (host names compare without case).
    const StationIdentity again = load_station_identity(dir.path(), {QStringLiteral("line1-pc"), PC1.machine_id});
    QCOMPARE(again.key, first.key);
    QVERIFY(again.notice.isEmpty());

    // The folder copied to another PC, or a PC renamed: a key of its own, and why.
    const QList<MachineName> others{{QStringLiteral("LINE2-PC"), PC1.machine_id}, {PC1.host, QStringLiteral("99aa")}};
    // Each pass compares with the key of the pass before, since a changed machine rewrites the
    // file. In the second pass the file already names LINE2-PC, not PC1.
    QString previous = first.key;
    for (const MachineName &other : others) {
        const StationIdentity moved = load_station_identity(dir.path(), other);
        QVERIFY2(moved.problem.isEmpty(), qPrintable(moved.problem));
        QCOMPARE(moved.key.size(), 32);
        QVERIFY(moved.key != previous);
        // A new key for a moved folder is no failure: problem stays empty, and the notice tells
        // the operator why the key changed.
        QVERIFY2(moved.notice.contains(QStringLiteral("另一台电脑")), qPrintable(moved.notice));
        // A second load under the same name must return the same key, which shows that the new
        // identity was stored and is not made afresh at each start.
        QCOMPARE(load_station_identity(dir.path(), other).key, moved.key);
        previous = moved.key;
    }
}

void TestStationIni::damaged_or_unwritable_identity() {
    QTemporaryDir dir;
    // The text breaks off inside the key's string, so it is not valid JSON although its beginning
    // looks right.
    const QByteArray damaged("{\"format\": \"korvane-station-identity-1\", \"key\": \"12");
    QVERIFY(write_bytes(identity_path(dir), damaged));
    const StationIdentity fresh = load_station_identity(dir.path(), PC1);
    // Damage is recovered from: the caller gets a usable key and a notice. Only a case without a
    // key, as in the read-only folder below, fills problem.
    QVERIFY2(fresh.problem.isEmpty(), qPrintable(fresh.problem));
    QCOMPARE(fresh.key.size(), 32);
    QVERIFY2(fresh.notice.contains(QStringLiteral("已损坏")), qPrintable(fresh.notice));
    // Kept aside, not deleted.
    const QStringList aside = QDir(dir.path()).entryList({QStringLiteral("station_identity.json.damaged-*")});
    QCOMPARE(aside.size(), 1);
    QCOMPARE(read_bytes(dir.filePath(aside.first())), damaged);

    // A folder where nothing can be written: no key, and the reason.
    QTemporaryDir locked;
    // Declared after the temporary folder, so it is destroyed first, while the folder still
    // exists. Where the lock cannot take effect the rest is skipped, as a successful write would
    // prove nothing.
    ReadOnlyFolder guard(locked.path());
    if (!guard.active())
        QSKIP(qPrintable(guard.problem()));
    const StationIdentity none = load_station_identity(locked.path(), PC1);
    // A key that could not be stored would differ at each start, so none is handed out at all.
    QVERIFY(none.key.isEmpty());
    QVERIFY2(none.problem.contains(QString::fromLatin1(STATION_IDENTITY_FILE)), qPrintable(none.problem));
}

// The count column is what the server claims and text is what it sent; the two must agree. Up to
// the "twice" row the count matches the number of items between commas, so those refusals cannot
// come from the count.
void TestStationIni::server_numbers_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<qint64>("count");
    QTest::addColumn<QString>("numbers");  // joined by ','; empty with "refused"
    QTest::addColumn<bool>("refused");

    // Empty text means no numbers, not one empty item, and so agrees with a count of 0.
    QTest::newRow("none") << "" << qint64(0) << "" << false;
    // 16777215 is 2^24 - 1, the largest number accepted; the "past 24 bits" row is one more.
    QTest::newRow("some") << "0,1,7,16777215" << qint64(4) << "0,1,7,16777215" << false;
    QTest::newRow("negative") << "1,-5,7" << qint64(3) << "" << true;
    QTest::newRow("letters") << "12a" << qint64(1) << "" << true;
    QTest::newRow("overflowing") << "99999999999999999999" << qint64(1) << "" << true;
    QTest::newRow("past 24 bits") << "16777216" << qint64(1) << "" << true;
    QTest::newRow("blank inside") << "1, 2" << qint64(2) << "" << true;
    QTest::newRow("empty item") << "1,,2" << qint64(3) << "" << true;
    // The comma at the end makes a third, empty item, so the count of 3 agrees and the empty item
    // itself has to be refused.
    QTest::newRow("trailing comma") << "1,2," << qint64(3) << "" << true;
    QTest::newRow("not ascending") << "2,1" << qint64(2) << "" << true;
    QTest::newRow("twice") << "3,3" << qint64(2) << "" << true;
    QTest::newRow("fewer than counted") << "1,2" << qint64(3) << "" << true;
    QTest::newRow("more than counted") << "1,2,3" << qint64(2) << "" << true;
    // The cast comes before the addition, so the sum is made in 64 bits.
    QTest::newRow("count too large") << "1" << qint64(MAX_TAKEN_NUMBERS) + 1 << "" << true;
}

void TestStationIni::server_numbers() {
    QFETCH(QString, text);
    QFETCH(qint64, count);
    QFETCH(QString, numbers);
    QFETCH(bool, refused);

    QString why;
    const std::optional<QList<int>> parsed = parse_taken_numbers(text, count, &why);
    QCOMPARE(!parsed, refused);
    // A refusal must give a reason, and a success must leave the reason empty.
    QCOMPARE(why.isEmpty(), !refused);
    if (parsed) {
        QStringList shown;
        for (int n : *parsed)
            shown << QString::number(n);
        QCOMPARE(shown.join(QLatin1Char(',')), numbers);
    }
    // The bounds are inclusive limits passed by the caller: -5 is taken within -10 to 10 and
    // refused within 0 to 10. A lone minus has no digits, and a plus sign is refused even though 5
    // is in range.
    QVERIFY(!reply_integer(QStringLiteral("-"), -10, 10));
    QCOMPARE(reply_integer(QStringLiteral("-5"), -10, 10), std::optional<qint64>(-5));
    QVERIFY(!reply_integer(QStringLiteral("-5"), 0, 10));
    QVERIFY(!reply_integer(QStringLiteral("+5"), 0, 10));
}

// The enum travels as an int, so it needs no metatype of its own; the test casts it back.
void TestStationIni::problem_words_data() {
    QTest::addColumn<QString>("sqlstate");
    QTest::addColumn<bool>("lost");
    QTest::addColumn<int>("problem");
    QTest::addColumn<QString>("status");

    QTest::newRow("permission") << "42501" << false << int(StoreProblem::PermissionDenied)
                                << "(权限不足) MAC 分配已暂停";
    QTest::newRow("statement time-out") << "57014" << false << int(StoreProblem::Slow)
                                        << "(服务器响应超时) MAC 分配已暂停";
    // With no SQLSTATE to go by, the lost flag alone decides. The next row reaches the same
    // problem the other way, from the code with the flag unset.
    QTest::newRow("connection lost") << "" << true << int(StoreProblem::Unreachable) << "(服务器不可用) MAC 分配已暂停";
    QTest::newRow("server shutting down")
        << "57P01" << false << int(StoreProblem::Unreachable) << "(服务器不可用) MAC 分配已暂停";
    QTest::newRow("index row too large") << "54000" << false << int(StoreProblem::Refused)
                                         << "(服务器拒绝记录) MAC 分配已暂停";
    QTest::newRow("check violated") << "23514" << false << int(StoreProblem::Refused)
                                    << "(服务器拒绝记录) MAC 分配已暂停";
    // A code that no other case claims falls back to the general problem.
    QTest::newRow("something else") << "XX000" << false << int(StoreProblem::Other) << "(服务器出错) MAC 分配已暂停";
}

void TestStationIni::problem_words() {
    QFETCH(QString, sqlstate);
    QFETCH(bool, lost);
    QFETCH(int, problem);
    QFETCH(QString, status);

    QCOMPARE(int(store_problem_of(sqlstate, lost)), problem);
    QCOMPARE(store_problem_status(StoreProblem(problem)), status);
    // Two functions judge the same code and must agree: only the codes classed as Refused count as
    // refused for good.
    QCOMPARE(refused_for_good(sqlstate), problem == int(StoreProblem::Refused));
    QCOMPARE(store_problem_text(StoreProblem::NewerSchema), QStringLiteral("服务器版本较新"));
    QVERIFY(store_problem_status(StoreProblem::None).isEmpty());
}

QTEST_MAIN(TestStationIni)
#include "test_station_ini.moc"
