// The usage guide beside the tabs: read-only but selectable, with its fixed title,
// headings, style rules and MAC tip box; and every ledger status word the tool writes
// explained there and in docs/status-words.md, with the colour the Ledger tab gives it.
#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QRegularExpression>
#include <QTextDocument>
#include <QTextEdit>
#include <QtTest>
#include <memory>

#include "window/help_guide.h"
#include "window/help_panel.h"
#include "window/ledger_row_color.h"
#include "window/slot_tiles.h"
#include "support/waits.h"

using namespace korvane;

namespace {

const QStringList SECTION_HEADINGS = {
    "1. 发现设备（🔍 Discover 标签页）",
    "2. 手动连接设备（不用发现）",
    "3. 单台配置（🏭 Provision 标签页 — Single Device）",
    "4. 批量配置（Batch Provision）",
    "5. 查看台账（📋 Ledger 标签页）",
    "6. 常见问题",
    "v1.3 更新内容",
};

const QStringList QUESTIONS = {
    "Q: 连接超时怎么办？",
    "Q: 发现扫描找不到设备？",
    "Q: 写入失败？",
    "Q: 台账文件在哪？",
    "Q: Assign MAC 和 Assign IP 有什么区别？",
    "Q: mac_seq 和设备的 Serial Number 有什么区别？",
    "Q: 扫描和批量配置能同时用吗？",
};

QStringList tag_texts(const QString &html, const QString &tag) {
    QStringList texts;
    const QRegularExpression re(QStringLiteral("<%1>(.*?)</%1>").arg(tag));
    for (auto it = re.globalMatch(html); it.hasNext();)
        texts << it.next().captured(1);
    return texts;
}

// The contents of each division of the given class, in order.
QStringList divisions(const QString &html, const QString &cls) {
    QStringList texts;
    const QRegularExpression re(QStringLiteral("<div class=\"%1\">(.*?)</div>").arg(cls),
                                QRegularExpression::DotMatchesEverythingOption);
    for (auto it = re.globalMatch(html); it.hasNext();)
        texts << it.next().captured(1);
    return texts;
}

int count_of(const QString &text, const QString &what) { return text.count(what); }

}  // namespace

class TestHelpPanel : public QObject {
    Q_OBJECT
private slots:
    void panel_is_read_only_and_selectable();
    void headings_in_order();
    void style_block_rules_exactly();
    void mac_tip_box_word_for_word();
    void blocks_of_each_section();
    void guide_tells_the_tool_as_it_is();
    void every_status_word_is_explained_with_its_colour();
    void the_stopped_batch_is_explained();
    void slots_are_explained();
};

void TestHelpPanel::panel_is_read_only_and_selectable() {
    auto panel = std::make_unique<HelpPanel>();
    QCOMPARE(panel->title(), QString("使用说明"));
    const QList<QTextEdit *> edits = panel->findChildren<QTextEdit *>();
    QCOMPARE(edits.size(), 1);
    QTextEdit *edit = edits.first();
    QVERIFY(edit->isReadOnly());
    QCOMPARE(edit->font().family(), QString("Consolas"));
    QCOMPARE(edit->font().pointSize(), 10);
    QVERIFY(edit->textInteractionFlags() & Qt::TextSelectableByMouse);
    QVERIFY(!(edit->textInteractionFlags() & Qt::TextEditable));

    // The guide goes into the view once the view has been painted: not while the window
    // is built, so that its first frame does not wait for three pages of rich text.
    QVERIFY(edit->document()->isEmpty());
    panel->show();
    QVERIFY(QTest::qWaitForWindowExposed(panel.get(), waits::EVENT_MS));
    QTRY_VERIFY_WITH_TIMEOUT(!edit->document()->isEmpty(), waits::EVENT_MS);
    const QString before = edit->toPlainText();
    QVERIFY(before.startsWith("Korvane Production Tool v1.3 — 使用说明"));
    edit->setFocus();
    QTest::keyClicks(edit, "typed");
    QTest::keyClick(edit, Qt::Key_Backspace);
    QTest::keyClick(edit, Qt::Key_Delete);
    QCOMPARE(edit->toPlainText(), before);

    // The operator can select and copy the text.
    edit->selectAll();
    QVERIFY(edit->textCursor().hasSelection());
    edit->copy();
    QVERIFY(QApplication::clipboard()->text().contains("Q: 写入失败？"));

    // The guide is the same at every build.
    auto again = std::make_unique<HelpPanel>();
    again->show();
    QTRY_VERIFY_WITH_TIMEOUT(!again->findChild<QTextEdit *>()->document()->isEmpty(), waits::EVENT_MS);
    QCOMPARE(again->findChild<QTextEdit *>()->toHtml(), edit->toHtml());
}

void TestHelpPanel::headings_in_order() {
    const QString &html = help_guide_html();
    QCOMPARE(tag_texts(html, "h1"), QStringList{"Korvane Production Tool v1.3 — 使用说明"});
    QCOMPARE(tag_texts(html, "h2"), SECTION_HEADINGS);
    QCOMPARE(tag_texts(html, "h3"), QUESTIONS);
    // The questions stand in the question section, before the last section.
    QVERIFY(html.indexOf("<h2>6. 常见问题</h2>") < html.indexOf("<h3>"));
    QVERIFY(html.lastIndexOf("</h3>") < html.indexOf("<h2>v1.3 更新内容</h2>"));
    // Each question is answered by one step paragraph.
    QCOMPARE(html.count(QRegularExpression("</h3>\\s*<p class=\"step\">")), QUESTIONS.size());
}

void TestHelpPanel::style_block_rules_exactly() {
    const QString &html = help_guide_html();
    const QStringList styles = tag_texts(html.simplified(), "style");
    QCOMPARE(styles.size(), 1);
    const QStringList expected = {
        "body { font-family: 'Microsoft YaHei', 'Segoe UI', sans-serif; font-size: 10pt; }",
        "h1 { color: #1565C0; border-bottom: 2px solid #1565C0; padding-bottom: 4px; }",
        "h2 { color: #2E7D32; margin-top: 16px; }",
        "h3 { color: #E65100; margin-top: 12px; }",
        "code { background: #F5F5F5; padding: 2px 6px; border-radius: 3px; font-family: Consolas; }",
        ".step { margin-left: 16px; }",
        ".note { background: #FFF9C4; padding: 8px; border-left: 4px solid #FFC107; margin: 8px 0; }",
        ".tip { background: #E8F5E9; padding: 8px; border-left: 4px solid #4CAF50; margin: 8px 0; }",
    };
    QCOMPARE(styles.first().trimmed(), expected.join(' '));
    QVERIFY(html.indexOf("</style>") < html.indexOf("<body>"));
}

void TestHelpPanel::mac_tip_box_word_for_word() {
    const QStringList tips = divisions(help_guide_html(), "tip");
    QCOMPARE(tips.size(), 2);
    QCOMPARE(tips.first(), QString("<b>MAC 地址格式：</b><code>02:4B:MM:SS:SS:SS</code><br>"
                                   "02 = 本地管理地址 | 4B = 'K' (Korvane) | MM = Model 型号代码 | "
                                   "SS:SS:SS = 24 位 MAC Seq 序号"));
    QVERIFY(tips.last().startsWith("<b>台账字段说明：</b>"));
    // The ledger tip names the ledger's eight columns, each as inline code.
    for (const char *column : {"时间", "IP", "MAC", "新IP", "PN", "内部编号", "固件版本", "状态"})
        QVERIFY2(tips.last().contains(QStringLiteral("<code>%1</code>").arg(QString::fromUtf8(column))), column);
}

void TestHelpPanel::blocks_of_each_section() {
    const QString &html = help_guide_html();
    auto section = [&](int i) {
        const int from = html.indexOf("<h2>" + SECTION_HEADINGS[i] + "</h2>");
        const int to = i + 1 < SECTION_HEADINGS.size() ? html.indexOf("<h2>" + SECTION_HEADINGS[i + 1] + "</h2>")
                                                       : html.indexOf("</body>");
        return html.mid(from, to - from);
    };
    const QString circled = "①②③④⑤⑥⑦⑧⑨⑩";
    auto steps = [&](const QString &text) {
        int n = 0;
        for (const QChar c : circled)
            n += count_of(text, QStringLiteral("<p>") + c);
        return n;
    };
    // Discover: ten steps with two continuation lines, the two colour labels, a note box.
    const QString discover = section(0);
    QCOMPARE(steps(discover), 10);
    QCOMPARE(count_of(discover, "<p>&nbsp;&nbsp;&nbsp;"), 2);
    QVERIFY(discover.contains("<b>同一子网</b>"));
    QVERIFY(discover.contains("background:#C8E6C9; padding:2px 6px;"));
    QVERIFY(discover.contains("background:#FFCDD2; padding:2px 6px;"));
    QCOMPARE(divisions(discover, "note").size(), 1);
    QVERIFY(divisions(discover, "note").first().startsWith("<b>注意：</b>"));
    QVERIFY(divisions(discover, "note").first().contains("<code>8082</code>"));
    // Manual connection: four steps.
    QCOMPARE(steps(section(1)), 4);
    QVERIFY(section(1).contains("<code>10.10.10.100</code>"));
    QVERIFY(section(1).contains("<code>6000</code>"));
    // Single unit: six steps, then the MAC tip box.
    QCOMPARE(steps(section(2)), 6);
    QCOMPARE(divisions(section(2), "tip").size(), 1);
    // Batch: three step blocks and the note box.
    const QString batch = section(3);
    QCOMPARE(divisions(batch, "step").size(), 3);
    QVERIFY(divisions(batch, "step")[0].contains("<b>基本参数：</b>"));
    QVERIFY(divisions(batch, "step")[2].contains("<b>开始批量：</b>"));
    QCOMPARE(steps(divisions(batch, "step")[1]), 4);
    QCOMPARE(steps(divisions(batch, "step")[2]), 4);
    QVERIFY(divisions(batch, "note").first().startsWith("<b>批量流程：</b>"));
    // Ledger: seven steps, three colour labels, the tip box.
    const QString ledger = section(4);
    QCOMPARE(steps(ledger), 7);
    QVERIFY(ledger.contains("background:#C8E6C9; padding:2px 8px;\">绿色 = OK"));
    QVERIFY(ledger.contains("background:#FFCDD2; padding:2px 8px;\">红色 = FAIL"));
    QVERIFY(ledger.contains("background:#FFF9C4; padding:2px 8px;\">黄色 = WARN"));
    // What changed: nine bullet lines with bold topics, in order.
    const QString changes = section(6);
    QCOMPARE(count_of(changes, "<p>• <b>"), 9);
    QVERIFY(changes.indexOf("持续扫描") < changes.indexOf("稳定性"));
}

void TestHelpPanel::guide_tells_the_tool_as_it_is() {
    const QString &html = help_guide_html();
    // The window's own labels; both assign boxes start unticked.
    for (const char *label : {"▶ 扫描", "■ 停止", "选中 → 连接", "写入设备", "开始批量", "中止", "自动填充 (从记录)",
                              "删除选中", "打开 CSV 文件", "清空全部"})
        QVERIFY2(html.contains(QStringLiteral("<b>%1</b>").arg(QString::fromUtf8(label))), label);
    QVERIFY(html.contains("勾选 <b>分配 IP</b>（默认不勾选）"));
    QVERIFY(html.contains("所有成功记录"));
    QVERIFY(!html.contains("列宽拖拽"));
}

namespace {

QString source_text(const QString &relative) {
    QFile file(QStringLiteral(KORVANE_SOURCE_DIR "/") + relative);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// Every status word the provisioning code can put into a row: "OK" and each
// "..._FAIL", "..._ERR" and "..._WARN" literal in provisioning/, so that a new word
// cannot go undocumented.
QStringList status_words_in_the_code() {
    // The words are spelled in one header, each a QLatin1String of its own name.
    QStringList words;
    const QRegularExpression word(QStringLiteral(R"re(QLatin1String ([A-Z_]+)\("([A-Z_]+)"\))re"));
    for (auto it = word.globalMatch(source_text(QStringLiteral("records/unit_status.h"))); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        if (m.captured(1) == m.captured(2))
            words << m.captured(2);
    }
    words.removeDuplicates();
    return words;
}

// The colour words the guide uses (and "white" in docs/status-words.md) for the Ledger tab's colours.
QString colour_of(const QString &status) {
    const std::optional<QColor> colour = ledger_status_color(status);
    if (!colour)
        return QStringLiteral("none");
    return colour->name(QColor::HexRgb).toUpper();
}

}  // namespace

void TestHelpPanel::every_status_word_is_explained_with_its_colour() {
    const QStringList words = status_words_in_the_code();
    // The words the tool is known to write are all found (the scan above works).
    for (const char *known : {"OK", "DISCOVER_FAIL", "CONNECT_FAIL", "READ_FAIL", "SUBNET_ERR", "WRITE_FAIL",
                              "VERIFY_WARN", "SAVE_FAIL", "VERIFY_FAIL"})
        QVERIFY2(words.contains(QString::fromLatin1(known)), known);

    const QMap<QString, QString> guide_colour{{QStringLiteral("绿色"), QStringLiteral("#C8E6C9")},
                                              {QStringLiteral("红色"), QStringLiteral("#FFCDD2")},
                                              {QStringLiteral("黄色"), QStringLiteral("#FFF9C4")},
                                              {QStringLiteral("无颜色"), QStringLiteral("none")}};
    const QMap<QString, QString> page_colour{{QStringLiteral("green"), QStringLiteral("#C8E6C9")},
                                             {QStringLiteral("red"), QStringLiteral("#FFCDD2")},
                                             {QStringLiteral("yellow"), QStringLiteral("#FFF9C4")},
                                             {QStringLiteral("white"), QStringLiteral("none")}};
    // The ledger tip box holds one table, a row per word: the word, its colour, its meaning.
    const QString tip = divisions(help_guide_html(), "tip").last();
    const QString page = source_text(QStringLiteral("docs/status-words.md"));
    QVERIFY(!page.isEmpty());
    QCOMPARE(tip.count(QStringLiteral("<tr>")), words.size());
    for (const QString &word : words) {
        const QRegularExpression row(
            QStringLiteral("<tr><td><code>%1</code></td><td>([^<]*)</td><td>[^<]+</td></tr>").arg(word));
        const QRegularExpressionMatch in_guide = row.match(tip);
        QVERIFY2(in_guide.hasMatch(), qPrintable(word));
        QCOMPARE(guide_colour.value(in_guide.captured(1)), colour_of(word));

        // The status words page's table: | `WORD` | written by | what happened | holds | Ledger tab | batch |
        const QRegularExpression page_row(QStringLiteral("^\\| `%1` \\|(.*)$").arg(word),
                                          QRegularExpression::MultilineOption);
        const QRegularExpressionMatch in_page = page_row.match(page);
        QVERIFY2(in_page.hasMatch(), qPrintable(word));
        const QStringList cells = in_page.captured(1).split(QStringLiteral(" | "));
        QVERIFY2(cells.size() == 5, qPrintable(in_page.captured(0)));
        QCOMPARE(page_colour.value(cells.at(3).section(QLatin1Char(','), 0, 0).trimmed()), colour_of(word));
    }
    // Only exactly "OK" counts as a success, and the guide says so.
    QVERIFY(tip.contains(QStringLiteral("成功 = 状态恰为 OK")));
}

void TestHelpPanel::the_stopped_batch_is_explained() {
    // The batch's "开始批量" block says what the end box "批量已停止" means and what to do
    // with a unit recorded SAVE_FAIL or WRITE_FAIL.
    const QString &html = help_guide_html();
    const int from = html.indexOf(QStringLiteral("<b>开始批量：</b>"));
    const QString block = html.mid(from, html.indexOf(QStringLiteral("</div>"), from) - from);
    for (const QString &text : {QStringLiteral("<b>批量已停止</b>"), QStringLiteral("<code>SAVE_FAIL</code>"),
                                QStringLiteral("<code>WRITE_FAIL</code>"), QStringLiteral("<b>写入设备</b>"),
                                QStringLiteral("<b>自动填充 (从记录)</b>")})
        QVERIFY2(block.contains(text), qPrintable(text));
    const QString page = source_text(QStringLiteral("docs/status-words.md"));
    QVERIFY(page.contains(QStringLiteral("**After \"批量已停止\".**")));
    QVERIFY(source_text(QStringLiteral("docs/ledger.md")).contains(QStringLiteral("批量已停止")));
}

void TestHelpPanel::slots_are_explained() {
    // The batch's basic fields name "工位": one unit per ticked adapter, all at once, and
    // none ticked as before; the start block shows each tile colour with its meaning.
    const QString &html = help_guide_html();
    const QStringList blocks = divisions(html.mid(html.indexOf(QStringLiteral("<h2>4. "))), QStringLiteral("step"));
    QVERIFY(blocks.size() >= 3);
    const QString fields = blocks.at(0);
    for (const QString &text :
         {QStringLiteral("<b>工位:</b>"), QStringLiteral("各接一台设备"), QStringLiteral("同时写入"),
          QStringLiteral("不勾选 = 逐台写入"), QStringLiteral("不设网关")})
        QVERIFY2(fields.contains(text), qPrintable(text));
    // The colours are the tiles' own.
    const QString start = blocks.at(2);
    const QList<QPair<SlotPhase, QString>> tiles{{SlotPhase::Waiting, QStringLiteral("灰色 = 等待设备")},
                                                 {SlotPhase::Writing, QStringLiteral("蓝色 = 正在写入")},
                                                 {SlotPhase::Done, QStringLiteral("绿色 = 完成")},
                                                 {SlotPhase::Failed, QStringLiteral("红色 = 失败")},
                                                 {SlotPhase::Remove, QStringLiteral("黄色 = 请移除上一台设备")}};
    for (const auto &tile : tiles) {
        const QString label = QStringLiteral("background:%1; padding:2px 6px;\">%2")
                                  .arg(slot_phase_colour(tile.first), tile.second);
        QVERIFY2(start.contains(label), qPrintable(label));
    }
    QVERIFY(start.contains(QStringLiteral("每个工位和合计")));
}

QTEST_MAIN(TestHelpPanel)
#include "test_help_panel.moc"
