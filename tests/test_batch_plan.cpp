// The batch panel's rules without widgets: the range preview, the gap analysis and the
// auto-fill texts, the sequence list, the address checks and the confirmation text.

#include <QElapsedTimer>
#include <QtTest>

#include "provisioning/batch_plan.h"

using namespace korvane;

namespace {

// Both ends are included, so range_list(1, 6) gives six numbers; from greater than to gives an
// empty list.
QList<int> range_list(int from, int to) {
    QList<int> list;
    for (int i = from; i <= to; ++i)
        list << i;
    return list;
}

}  // namespace

class TestBatchPlan : public QObject {
    Q_OBJECT
private slots:
    void preview_data();
    void preview();
    void gaps_of_the_usual_ledger();
    void gaps_not_starting_at_one();
    void continuous_numbers();
    void gap_text_cut_after_twenty_data();
    void gap_text_cut_after_twenty();
    void huge_numbers_cost_nothing();
    void used_numbers_are_cleaned();
    void sequence_list_data();
    void sequence_list();
    void address_checks_data();
    void address_checks();
    void confirmation_lines_data();
    void confirmation_lines();
    void confirmation_without_mac_or_ip();
    void confirmation_long_sequence();
    void prompt_and_totals();
};

void TestBatchPlan::preview_data() {
    // Rows must stream their values in this column order and with exactly these types. That is why
    // the rows write qint64(1) and a QChar variable, while plain string literals can stand for the
    // QString columns.
    QTest::addColumn<qint64>("start");
    QTest::addColumn<int>("count");
    QTest::addColumn<QChar>("letter");
    QTest::addColumn<bool>("mac");
    QTest::addColumn<QString>("model");
    QTest::addColumn<bool>("ip");
    QTest::addColumn<QString>("base");
    QTest::addColumn<QString>("preview");

    const QChar a('A');
    QTest::newRow("defaults") << qint64(1) << 10 << a << false << "01" << false << "10.10.10.101"
                              << "内部编号: A-0001 ~ A-0010";
    // The last number is start + count - 1, here 1 + 10 - 1 = 10. It is decimal in the internal
    // code (0010) but hexadecimal in the MAC (0A). The model text becomes the third MAC byte.
    QTest::newRow("MAC range") << qint64(1) << 10 << a << true << "01" << false << ""
                               << "内部编号: A-0001 ~ A-0010  |  MAC 02:4B:01:00:00:01 ~ 02:4B:01:00:00:0A";
    // Blanks around the model and the base IP are dropped, and the model may carry a 0x prefix.
    // With three units from 7 the last is 9, and the last octet ends at 101 + 3 - 1 = 103.
    QTest::newRow("all three") << qint64(7) << 3 << QChar('C') << true << " 0x2a " << true << " 10.10.10.101 "
                               << "内部编号: C-0007 ~ C-0009  |  MAC 02:4B:2A:00:00:07 ~ 02:4B:2A:00:00:09"
                                  "  |  IP 10.10.10.101 ~ ...103";
    // With MAC off the model text is not judged, so "zz" leaves the preview intact.
    QTest::newRow("IP only") << qint64(1) << 10 << a << false << "zz" << true << "10.10.10.101"
                             << "内部编号: A-0001 ~ A-0010  |  IP 10.10.10.101 ~ ...110";
    // The end octet is plain arithmetic, 253 + 10 - 1 = 262, shown as it is and neither clamped
    // nor wrapped.
    QTest::newRow("no limit past .254") << qint64(1) << 10 << a << false << "01" << true << "10.10.10.253"
                                        << "内部编号: A-0001 ~ A-0010  |  IP 10.10.10.253 ~ ...262";
    // A model that cannot be read while MAC is on empties the whole preview, including the code
    // range and IP parts that could have been shown.
    QTest::newRow("invalid model with MAC on") << qint64(1) << 10 << a << true << "G1" << true << "10.10.10.101"
                                               << "";
    QTest::newRow("invalid model with MAC off") << qint64(1) << 10 << a << false << "G1" << false << ""
                                                << "内部编号: A-0001 ~ A-0010";
    // A base IP the start refuses: the preview says so in the start's words.
    const QString bad_base = QStringLiteral("无效的起始 IP: \"%1\"（应为四段 0-255 的十进制数字，如 10.10.10.101）");
    const QString blank_base = QStringLiteral(
        "未填写起始 IP：已勾选“分配 IP（自动递增）”，请填写起始 IP（如 10.10.10.101），或取消勾选");
    // The error text takes the place of the whole preview; the code range is not shown beside it.
    QTest::newRow("three parts") << qint64(1) << 10 << a << false << "01" << true << "10.10.10"
                                 << bad_base.arg("10.10.10");
    QTest::newRow("letter in a part") << qint64(1) << 10 << a << false << "01" << true << "10.10.x.101"
                                      << bad_base.arg("10.10.x.101");
    QTest::newRow("empty part") << qint64(1) << 10 << a << false << "01" << true << "10..10.101"
                                << bad_base.arg("10..10.101");
    // The message quotes the base IP after trimming. The valid MAC part is dropped too, since the
    // refusal replaces everything.
    QTest::newRow("octet 256") << qint64(1) << 10 << a << true << "01" << true << " 10.10.10.256 "
                               << bad_base.arg("10.10.10.256");
    QTest::newRow("empty base IP") << qint64(1) << 10 << a << false << "01" << true << "" << blank_base;
    // A base of blanks counts as not filled in, so it gets the text for a missing address and not
    // the one for an invalid address.
    QTest::newRow("blank base IP") << qint64(1) << 10 << a << true << "01" << true << "  " << blank_base;
    // With IP off the base text is not checked, so leftovers in the field do no harm to the
    // preview.
    QTest::newRow("garbage base, IP off") << qint64(1) << 10 << a << false << "01" << false << "nonsense"
                                          << "内部编号: A-0001 ~ A-0010";
    // Zero is a valid start. A single unit still prints as a range, with the same code at both
    // ends.
    QTest::newRow("start 0, batch Z") << qint64(0) << 1 << QChar('Z') << false << "01" << false << ""
                                      << "内部编号: Z-0000 ~ Z-0000";
    // 16777215 is FFFFFF in hex, the most the three low MAC bytes can hold. The next number,
    // 16777216, is 1000000 in hex, so those bytes return to 00:00:00 while the model byte stays
    // 01. The internal code is only padded to four digits, not cut, and keeps all eight.
    QTest::newRow("past 24 bits wraps the MAC") << qint64(16777215) << 2 << a << true << "01" << false << ""
                                                << "内部编号: A-16777215 ~ A-16777216"
                                                   "  |  MAC 02:4B:01:FF:FF:FF ~ 02:4B:01:00:00:00";
}

void TestBatchPlan::preview() {
    // QFETCH looks a column up by the variable's name and checks its type, so these declarations
    // must match preview_data() exactly.
    QFETCH(qint64, start);
    QFETCH(int, count);
    QFETCH(QChar, letter);
    QFETCH(bool, mac);
    QFETCH(QString, model);
    QFETCH(bool, ip);
    QFETCH(QString, base);
    QFETCH(QString, preview);
    BatchPreviewInput in;
    in.start = start;
    in.count = count;
    in.batch_letter = letter;
    in.assign_mac = mac;
    in.model_text = model;
    in.assign_ip = ip;
    in.base_ip = base;
    QCOMPARE(batch_preview_text(in), preview);
}

void TestBatchPlan::gaps_of_the_usual_ledger() {
    const std::optional<GapAnalysis> gaps = analyze_gaps({1, 2, 5, 6, 10});
    QVERIFY(gaps);
    // Five numbers are used out of 1 to 10, which leaves 10 - 5 = 5 missing; next is max + 1 = 11.
    // QVERIFY above returns from the test on failure, so the optional is not dereferenced when
    // empty.
    QCOMPARE(gaps->used_count, 5);
    QCOMPARE(gaps->first, qint64(1));
    QCOMPARE(gaps->max, qint64(10));
    QCOMPARE(gaps->next, qint64(11));
    QCOMPARE(gaps->missing_count, qint64(5));
    QCOMPARE(gaps->missing, (QList<qint64>{3, 4, 7, 8, 9}));
    QCOMPARE(gap_dialog_title(), QStringLiteral("检测到序号缺口"));
    QCOMPARE(gap_dialog_text(*gaps), QStringLiteral("记录中有 5 条 (seq 1~10)\n缺失序号: 3, 4, 7, 8, 9\n"));
    QCOMPARE(continue_button_text(*gaps), QStringLiteral("从 11 继续"));
    QCOMPARE(fill_button_text(*gaps), QStringLiteral("填充 5 个缺口"));
    QCOMPARE(reset_button_text(), QStringLiteral("从 0 重新开始"));
    QCOMPARE(continue_log(*gaps), QStringLiteral("从 max+1 继续: seq 11（跳过缺口）"));
    QCOMPARE(fill_log(*gaps), QStringLiteral("填充缺口: 5 个 → 3, 4, 7, 8, 9"));
    QCOMPARE(reset_log(), QStringLiteral("重置: 从 seq 0 开始（忽略记录）"));
    QCOMPARE(empty_ledger_log(), QStringLiteral("记录为空，从序号 1 开始"));
    // An empty ledger gives no analysis at all, not one with zero counts, so callers must test the
    // optional first.
    QVERIFY(!analyze_gaps({}));
}

void TestBatchPlan::gaps_not_starting_at_one() {
    const std::optional<GapAnalysis> gaps = analyze_gaps({3, 4, 5});
    QVERIFY(gaps);
    // Gaps are counted from 1 and not from the first used number, so 1 and 2 are missing although
    // 3 to 5 have no hole. The dialog text then gains a note naming the first number.
    QCOMPARE(gaps->missing, (QList<qint64>{1, 2}));
    QCOMPARE(gap_dialog_text(*gaps),
             QStringLiteral("记录中有 3 条 (seq 3~5)\n缺失序号: 1, 2\n\n注意: 序号不是从 1 开始的 (首个 = 3)\n"));
    QCOMPARE(fill_button_text(*gaps), QStringLiteral("填充 2 个缺口"));
    QCOMPARE(continue_button_text(*gaps), QStringLiteral("从 6 继续"));
}

void TestBatchPlan::continuous_numbers() {
    const std::optional<GapAnalysis> gaps = analyze_gaps(range_list(1, 6));
    QVERIFY(gaps);
    // A ledger without holes still returns an analysis, because the continuous dialog needs its
    // first, max and next values.
    QCOMPARE(gaps->missing_count, qint64(0));
    QVERIFY(gaps->missing.isEmpty());
    QCOMPARE(continuous_dialog_title(), QStringLiteral("自动填充序号"));
    QCOMPARE(continuous_dialog_text(*gaps), QStringLiteral("记录连续 (1~6)，下一个: 7"));
    QCOMPARE(continue_button_text(*gaps), QStringLiteral("从 7 继续"));
}

void TestBatchPlan::gap_text_cut_after_twenty_data() {
    QTest::addColumn<QList<int>>("used");
    QTest::addColumn<QString>("text");
    // The expected length of the missing list, which differs from how many numbers the text shows:
    // 25 are listed in the first row while the text stops at 20.
    QTest::addColumn<int>("listed");

    // 25 gaps: 1..25 missing below 26.
    QTest::newRow("25 gaps") << QList<int>{26}
                             << "1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20 ... (25 total)"
                             << 25;
    // The boundary case: twenty gaps fit in full, so neither the dots nor the total appear.
    QTest::newRow("exactly 20") << QList<int>{21}
                                << "1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20" << 20;
    // 1498 gaps between 1 and 1500: the list keeps the first 1000, the text the total.
    QTest::newRow("more than 1000") << QList<int>{1, 1500}
                                    << "2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21"
                                       " ... (1498 total)"
                                    << 1000;
}

void TestBatchPlan::gap_text_cut_after_twenty() {
    QFETCH(QList<int>, used);
    QFETCH(QString, text);
    QFETCH(int, listed);
    const std::optional<GapAnalysis> gaps = analyze_gaps(used);
    QVERIFY(gaps);
    QCOMPARE(gap_text(*gaps), text);
    QCOMPARE(gaps->missing.size(), listed);
    // The first gap is 2 when 1 is used, otherwise 1. This holds for the rows above because none
    // of them uses 2.
    QCOMPARE(gaps->missing.first(), qint64(used.first() == 1 ? 2 : 1));
    // In these rows the gaps form one unbroken run, so neighbours must differ by exactly 1, also
    // where the list is cut at 1000.
    for (int i = 1; i < gaps->missing.size(); ++i)
        QCOMPARE(gaps->missing.at(i), gaps->missing.at(i - 1) + 1);
}

void TestBatchPlan::huge_numbers_cost_nothing() {
    // A row with a huge internal code must not make auto-fill build billions of gaps.
    QElapsedTimer timer;
    timer.start();
    const std::optional<GapAnalysis> gaps = analyze_gaps({2, 5, 2147483647});
    QVERIFY(gaps);
    // There are 2147483647 numbers from 1 to max and three are used, so 2147483644 are missing.
    // The count is exact although the list is capped.
    QCOMPARE(gaps->missing_count, qint64(2147483647) - 3);
    // One more than the largest 32-bit int, so next has to be computed in 64 bits or it would
    // overflow.
    QCOMPARE(gaps->next, qint64(2147483648));
    QCOMPARE(gaps->missing.size(), MAX_BATCH_COUNT);
    QCOMPARE(gaps->missing.mid(0, 4), (QList<qint64>{1, 3, 4, 6}));
    // The list keeps the lowest gaps. Among the first 1002 numbers only 2 and 5 are used, so the
    // 1000th gap is 1002.
    QCOMPARE(gaps->missing.last(), qint64(1002));
    // The button names the full count, not the length of the capped list.
    QCOMPARE(fill_button_text(*gaps), QStringLiteral("填充 2147483644 个缺口"));
    // A generous bound: the work must depend on the rows and the cap, not on the size of the
    // largest number.
    QVERIFY(timer.elapsed() < 1000);
}

void TestBatchPlan::used_numbers_are_cleaned() {
    // Unsorted, repeated and non-positive numbers give the same result as the clean list.
    const std::optional<GapAnalysis> gaps = analyze_gaps({10, 0, 5, -3, 1, 5, 2, 6});
    QVERIFY(gaps);
    // Of the eight inputs, 0 and -3 are dropped and the second 5 is counted once, which leaves
    // five.
    QCOMPARE(gaps->used_count, 5);
    QCOMPARE(gaps->missing, (QList<qint64>{3, 4, 7, 8, 9}));
    // When cleaning leaves nothing, the result is the same as for an empty ledger.
    QVERIFY(!analyze_gaps({0, -1}));
}

void TestBatchPlan::sequence_list_data() {
    QTest::addColumn<bool>("has_pending");
    QTest::addColumn<QList<qint64>>("pending");
    QTest::addColumn<qint64>("start");
    QTest::addColumn<int>("count");
    QTest::addColumn<QList<qint64>>("sequence");

    const QList<qint64> gaps{3, 4, 7, 8, 9};
    QTest::newRow("contiguous") << false << QList<qint64>{} << qint64(5) << 3 << QList<qint64>{5, 6, 7};
    QTest::newRow("from 0") << false << QList<qint64>{} << qint64(0) << 2 << QList<qint64>{0, 1};
    // A pending gap list wins over the start field, so 100 has no effect.
    QTest::newRow("gaps, start ignored") << true << gaps << qint64(100) << 5 << gaps;
    // The count can only shorten a pending list. Asking for 8 of 5 gaps gives the 5 gaps and does
    // not go on with numbers after 9.
    QTest::newRow("gaps, count raised") << true << gaps << qint64(3) << 8 << gaps;
    // A lower count keeps the front of the list, so the lowest gaps are filled first.
    QTest::newRow("gaps, count lowered") << true << gaps << qint64(3) << 2 << QList<qint64>{3, 4};
    // An empty pending list behaves like none: the sequence falls back to start and count.
    QTest::newRow("empty pending list") << true << QList<qint64>{} << qint64(5) << 2 << QList<qint64>{5, 6};
}

void TestBatchPlan::sequence_list() {
    QFETCH(bool, has_pending);
    QFETCH(QList<qint64>, pending);
    QFETCH(qint64, start);
    QFETCH(int, count);
    QFETCH(QList<qint64>, sequence);
    // The flag keeps "no list" and "empty list" apart, which a QList column alone could not
    // express.
    const std::optional<QList<qint64>> p = has_pending ? std::optional<QList<qint64>>(pending) : std::nullopt;
    QCOMPARE(batch_sequence(p, start, count), sequence);
}

void TestBatchPlan::address_checks_data() {
    QTest::addColumn<QString>("conn");
    QTest::addColumn<bool>("assign_ip");
    QTest::addColumn<QString>("base");
    QTest::addColumn<QString>("error");

    const QString bad_base = QStringLiteral("无效的起始 IP: \"%1\"（应为四段 0-255 的十进制数字，如 10.10.10.101）");
    const QString bad_conn = QStringLiteral(
        "无效的连接地址: \"%1\"（批量的子网取自此地址，应为四段 0-255 的十进制数字）");
    QTest::newRow("both fine") << "10.10.10.100" << true << "10.10.10.101"
                               << "";
    // With IP off the missing base is no error, but the connection address must still be valid,
    // because the subnet comes from it.
    QTest::newRow("base unused") << "127.0.0.1" << false << ""
                                 << "";
    // The check covers the form of the address only: 255 is within 0-255, so it passes.
    QTest::newRow("base .255 is an address") << "10.10.10.100" << true << "10.10.10.255"
                                             << "";
    QTest::newRow("base octet 256") << "10.10.10.100" << true << "10.10.10.256" << bad_base.arg("10.10.10.256");
    QTest::newRow("base three parts") << "10.10.10.100" << true << "10.10.10" << bad_base.arg("10.10.10");
    QTest::newRow("base five parts") << "10.10.10.100" << true << "10.10.10.1.2" << bad_base.arg("10.10.10.1.2");
    const QString blank_base = QStringLiteral(
        "未填写起始 IP：已勾选“分配 IP（自动递增）”，请填写起始 IP（如 10.10.10.101），或取消勾选");
    QTest::newRow("base empty") << "10.10.10.100" << true << "" << blank_base;
    QTest::newRow("base blanks") << "10.10.10.100" << true << "  " << blank_base;
    // QString's number conversion accepts "+1" as 1, so this row pins that a part must consist of
    // digits.
    QTest::newRow("base sign") << "10.10.10.100" << true << "10.10.10.+1" << bad_base.arg("10.10.10.+1");
    // Both addresses are bad here; the base is reported, so the order of the checks is part of the
    // contract.
    QTest::newRow("base checked first") << "x" << true << "y" << bad_base.arg("y");
    QTest::newRow("conn host name") << "localhost" << false << "" << bad_conn.arg("localhost");
    QTest::newRow("conn octet 300") << "10.10.300.1" << true << "10.10.10.101" << bad_conn.arg("10.10.300.1");
    QTest::newRow("conn three parts") << "10.10.10" << false << "" << bad_conn.arg("10.10.10");
    // An empty connection address gets the ordinary invalid text with nothing between the quotes;
    // only the base has a separate text for being empty.
    QTest::newRow("conn empty") << "" << false << "" << bad_conn.arg("");
}

void TestBatchPlan::address_checks() {
    QFETCH(QString, conn);
    QFETCH(bool, assign_ip);
    QFETCH(QString, base);
    QFETCH(QString, error);
    QCOMPARE(batch_address_error(conn, assign_ip, base), error);
}

void TestBatchPlan::confirmation_lines_data() {
    QTest::addColumn<QStringList>("slot_addresses");
    QTest::addColumn<QStringList>("slot_lines");  // between the subnet line and the blank line
    QTest::addColumn<QString>("warning");
    const QString one_unit = QStringLiteral("注意：每次只上电一台设备！");
    const QString per_slot = QStringLiteral("注意：每个工位每次只上电一台设备！");
    QTest::newRow("without slots") << QStringList() << QStringList() << one_unit;
    QTest::newRow("three slots") << QStringList{QStringLiteral("10.10.10.11"), QStringLiteral("10.10.10.12"),
                                                QStringLiteral("10.10.10.13")}
                                 << QStringList{QStringLiteral("工位: 3 个（10.10.10.11, 10.10.10.12, 10.10.10.13）")}
                                 << per_slot;
    // Slot order is the operator's, not the addresses' order.
    QTest::newRow("two slots, given in reverse")
        << QStringList{QStringLiteral("10.10.10.14"), QStringLiteral("10.10.10.11")}
        << QStringList{QStringLiteral("工位: 2 个（10.10.10.14, 10.10.10.11）")} << per_slot;
}

void TestBatchPlan::confirmation_lines() {
    QFETCH(QStringList, slot_addresses);
    QFETCH(QStringList, slot_lines);
    QFETCH(QString, warning);
    BatchConfirmInput in;
    in.count = 5;
    in.part_number = QStringLiteral("KV-R20-202605-002");
    in.batch_letter = QLatin1Char('B');
    in.sequence = {3, 4, 7, 8, 9};
    in.assign_mac = true;
    in.base_ip = QStringLiteral("10.10.10.101");
    in.subnet = QStringLiteral("10.10.10");
    in.slot_addresses = slot_addresses;
    QCOMPARE(confirm_title(), QStringLiteral("确认批量"));
    const QStringList lines = batch_confirm_text(in).split(QLatin1Char('\n'));
    QStringList expected{
        QStringLiteral("批量写入 5 台设备？"),
        QString(),
        QStringLiteral("PN: KV-R20-202605-002（整批相同）"),
        QStringLiteral("内部编号: B-0003 ~ B-0009"),
        QStringLiteral("MAC seq: 3, 4, 7, 8, 9"),
        QStringLiteral("IP: 10.10.10.101 ~ ...105"),
        QString(),
        QStringLiteral("子网: 10.10.10.x（自动发现设备）"),
    };
    expected << slot_lines << QString() << warning;
    QCOMPARE(lines, expected);
}

void TestBatchPlan::confirmation_without_mac_or_ip() {
    BatchConfirmInput in;
    in.count = 1;
    in.part_number = QStringLiteral("KV-R20-202605-001");
    // The letter, assign_mac and base_ip keep their defaults: the code shows A, the MAC and IP
    // lines disappear, and a warning to remove each finished unit is added at the end.
    in.sequence = {0};
    in.subnet = QStringLiteral("127.0.0");
    QCOMPARE(batch_confirm_text(in),
             QStringLiteral("批量写入 1 台设备？\n\nPN: KV-R20-202605-001（整批相同）\n内部编号: A-0000 ~ A-0000\n\n"
                            "子网: 127.0.0.x（自动发现设备）\n\n注意：每次只上电一台设备！\n"
                            "不分配 MAC 和 IP 时无法分辨已写入的设备：每台完成后请务必下电移走。"));
}

void TestBatchPlan::confirmation_long_sequence() {
    // A raised count after a fill: the first line and the IP's last octet follow the
    // count field, the codes and the MAC list follow the list.
    BatchConfirmInput in;
    // The count disagrees with the twelve numbers below on purpose, to show which lines follow
    // which value.
    in.count = 30;
    in.part_number = QStringLiteral("PN");
    in.sequence.clear();
    for (qint64 s = 2; s <= 13; ++s)
        in.sequence << s;
    in.assign_mac = true;
    in.base_ip = QStringLiteral("10.10.10.240");
    in.subnet = QStringLiteral("10.10.10");
    const QStringList lines = batch_confirm_text(in).split(QLatin1Char('\n'));
    QCOMPARE(lines.at(0), QStringLiteral("批量写入 30 台设备？"));
    QCOMPARE(lines.at(3), QStringLiteral("内部编号: A-0002 ~ A-0013"));
    // This list is cut after ten numbers, not after twenty as in gap_text(), and the total in
    // brackets is the length of the sequence, 12, not the count of 30.
    QCOMPARE(lines.at(4), QStringLiteral("MAC seq: 2, 3, 4, 5, 6, 7, 8, 9, 10, 11 ... (12 total)"));
    // Past .254 is confirmed without complaint; the worker reports each overflowing unit.
    QCOMPARE(lines.at(5), QStringLiteral("IP: 10.10.10.240 ~ ...269"));

    // A station that shares its ledger says that internal codes are its own.
    in.shared_ledger = true;
    QCOMPARE(batch_confirm_text(in).split(QLatin1Char('\n')).at(3),
             QStringLiteral("内部编号: A-0002 ~ A-0013（本站编号，不在站点间预留，其他站点可能相同）"));
}

void TestBatchPlan::prompt_and_totals() {
    // The first number is how many units are done, so the prompt for the first of three shows 0/3.
    QCOMPARE(prompt_title(0, 3), QStringLiteral("设备 (0/3)"));
    QCOMPARE(prompt_text(QStringLiteral("请连接第 1 台设备并上电。\n\n设备就绪后点击“是”。")),
             QStringLiteral("请连接第 1 台设备并上电。\n\n设备就绪后点击“是”。\n\n设备已连接并上电？"));
    QCOMPARE(finish_label(4, 1), QStringLiteral("完成: 4 成功, 1 失败"));
    QCOMPARE(finish_status(4, 1), QStringLiteral("批量完成: 4 成功, 1 失败"));
    QCOMPARE(finish_log(4, 1), QStringLiteral("批量完成: 4 成功, 1 失败"));
    // The log line leaves out the failures when there are none, even if nothing succeeded either.
    QCOMPARE(finish_log(4, 0), QStringLiteral("批量完成: 4 成功"));
    QCOMPARE(finish_log(0, 0), QStringLiteral("批量完成: 0 成功"));
    QCOMPARE(finish_box_text(4, 1), QStringLiteral("成功: 4\n失败: 1"));
}

// Runs the tests without creating an application object, so nothing here may rely on widgets or an
// application event loop.
QTEST_APPLESS_MAIN(TestBatchPlan)
#include "test_batch_plan.moc"
