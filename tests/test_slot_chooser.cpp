// The batch's choice of slots, offscreen: a check box per adapter offered, the ticked
// ones in the order offered, ticks kept for the same adapters on a new listing, the hint
// when no adapter is in the subnet, and boxes that wrap rather than widen the panel.
#include <QCheckBox>
#include <QLabel>
#include <QSignalSpy>
#include <QVBoxLayout>
#include <QtTest>
#include <memory>

#include "window/slot_chooser.h"

using namespace korvane;

Q_DECLARE_METATYPE(QList<AdapterChoice>)

namespace {

const AdapterChoice ETH2{QStringLiteral("以太网 2"), QStringLiteral("10.10.10.11")};
const AdapterChoice ETH3{QStringLiteral("以太网 3"), QStringLiteral("10.10.10.12")};
const AdapterChoice ETH4{QStringLiteral("以太网 4"), QStringLiteral("10.10.10.13")};
const AdapterChoice USB1{QStringLiteral("enx00e04c680001"), QStringLiteral("10.10.10.14")};

// The chooser in a window of the given width, as the batch panel holds it: a row on top.
struct Shown {
    std::unique_ptr<QWidget> window = std::make_unique<QWidget>();
    SlotChooser *chooser = new SlotChooser;

    explicit Shown(int width) {
        auto *layout = new QVBoxLayout(window.get());
        layout->addWidget(chooser);
        layout->addStretch();
        window->resize(width, 300);
        window->show();
    }
    bool exposed() { return QTest::qWaitForWindowExposed(window.get()); }
    QList<QCheckBox *> boxes() const { return chooser->findChildren<QCheckBox *>(QStringLiteral("slot_choice")); }
    QLabel *hint() const { return chooser->findChild<QLabel *>(QStringLiteral("slot_hint")); }
    // A box as the operator ticks it: a click on its square.
    void click(int index) const {
        QCheckBox *box = boxes().at(index);
        QTest::mouseClick(box, Qt::LeftButton, Qt::NoModifier, QPoint(8, box->height() / 2));
    }
};

}  // namespace

class TestSlotChooser : public QObject {
    Q_OBJECT
private slots:
    void offers_each_adapter_data();
    void offers_each_adapter();
    void the_ticked_ones_in_order();
    void a_new_listing_keeps_ticks_by_address();
    void boxes_wrap_rather_than_widen();
};

void TestSlotChooser::offers_each_adapter_data() {
    QTest::addColumn<QList<AdapterChoice>>("adapters");
    QTest::addColumn<QString>("subnet");
    QTest::addColumn<QStringList>("texts");
    QTest::addColumn<QString>("hint");  // empty: no hint shown

    QTest::newRow("three adapters") << QList<AdapterChoice>{ETH2, ETH3, ETH4} << "10.10.10"
                                    << QStringList{"10.10.10.11 (以太网 2)", "10.10.10.12 (以太网 3)",
                                                   "10.10.10.13 (以太网 4)"}
                                    << "";
    QTest::newRow("an adapter without a name") << QList<AdapterChoice>{{QString(), QStringLiteral("192.168.1.20")}}
                                               << "192.168.1" << QStringList{"192.168.1.20"} << "";
    QTest::newRow("none in the subnet") << QList<AdapterChoice>{} << "10.10.10" << QStringList{}
                                        << "本机没有 10.10.10.x 网段的网卡，无可用工位";
    QTest::newRow("no subnet to name") << QList<AdapterChoice>{} << "" << QStringList{}
                                       << "本机没有 设备 网段的网卡，无可用工位";
}

void TestSlotChooser::offers_each_adapter() {
    QFETCH(QList<AdapterChoice>, adapters);
    QFETCH(QString, subnet);
    QFETCH(QStringList, texts);
    QFETCH(QString, hint);

    Shown shown(1200);
    QVERIFY(shown.exposed());
    shown.chooser->set_adapters(adapters, subnet);
    QCOMPARE(shown.chooser->findChild<QLabel *>(QStringLiteral("slot_label"))->text(), QStringLiteral("工位:"));
    const QList<QCheckBox *> boxes = shown.boxes();
    QCOMPARE(boxes.size(), texts.size());
    for (int k = 0; k < boxes.size(); ++k) {
        QCOMPARE(boxes.at(k)->text(), texts.at(k));
        QCOMPARE(boxes.at(k)->property("address").toString(), adapters.at(k).address);
        QVERIFY(boxes.at(k)->isVisible());
        // Nothing is ticked until the operator ticks it: a batch without slots, as before.
        QVERIFY(!boxes.at(k)->isChecked());
    }
    QCOMPARE(shown.chooser->adapters(), adapters);
    QCOMPARE(shown.chooser->chosen(), QList<AdapterChoice>{});
    QCOMPARE(shown.hint()->isVisible(), !hint.isEmpty());
    if (!hint.isEmpty())
        QCOMPARE(shown.hint()->text(), hint);
}

void TestSlotChooser::the_ticked_ones_in_order() {
    Shown shown(520);
    QVERIFY(shown.exposed());
    shown.chooser->set_adapters({ETH2, ETH3, ETH4, USB1}, QStringLiteral("10.10.10"));
    QSignalSpy changed(shown.chooser, &SlotChooser::chosen_changed);

    // Ticked in another order than offered: the slots still follow the listing.
    shown.click(3);
    shown.click(0);
    QCOMPARE(changed.count(), 2);
    QCOMPARE(shown.chooser->chosen(), (QList<AdapterChoice>{ETH2, USB1}));
    shown.click(2);
    QCOMPARE(shown.chooser->chosen(), (QList<AdapterChoice>{ETH2, ETH4, USB1}));

    // Cleared again, one by one: with none ticked there are no slots.
    for (int index : {0, 2, 3})
        shown.click(index);
    QCOMPARE(changed.count(), 6);
    QCOMPARE(shown.chooser->chosen(), QList<AdapterChoice>{});
}

void TestSlotChooser::a_new_listing_keeps_ticks_by_address() {
    Shown shown(520);
    QVERIFY(shown.exposed());
    shown.chooser->set_adapters({ETH2, ETH3, ETH4}, QStringLiteral("10.10.10"));
    shown.click(1);
    QSignalSpy changed(shown.chooser, &SlotChooser::chosen_changed);

    // Listed again with one adapter gone and one new: the one still there stays ticked.
    shown.chooser->set_adapters({USB1, ETH3}, QStringLiteral("10.10.10"));
    QCOMPARE(shown.boxes().size(), 2);
    QCOMPARE(shown.chooser->chosen(), QList<AdapterChoice>{ETH3});
    QVERIFY(shown.boxes().at(1)->isChecked());
    QVERIFY(!shown.boxes().at(0)->isChecked());
    QCOMPARE(changed.count(), 0);
    QVERIFY(!shown.hint()->isVisible());

    // The ticked adapter gone (unplugged, or another subnet): nothing chosen, and said so.
    shown.chooser->set_adapters({}, QStringLiteral("192.168.1"));
    QCOMPARE(shown.chooser->chosen(), QList<AdapterChoice>{});
    QCOMPARE(changed.count(), 1);
    QCOMPARE(shown.boxes().size(), 0);
    QVERIFY(shown.hint()->isVisible());
    QCOMPARE(shown.hint()->text(), QStringLiteral("本机没有 192.168.1.x 网段的网卡，无可用工位"));
}

void TestSlotChooser::boxes_wrap_rather_than_widen() {
    const QList<AdapterChoice> four{ETH2, ETH3, ETH4, USB1};
    struct Measured {
        int rows = 0;
        int height = 0;
        int narrowest = 0;  // the chooser's minimum width
        QStringList texts;
        QStringList tips;
    };
    auto measure = [&](int width) {
        Measured measured;
        Shown shown(width);
        if (!shown.exposed())
            return measured;
        shown.chooser->set_adapters(four, QStringLiteral("10.10.10"));
        QCoreApplication::processEvents();
        measured.narrowest = shown.chooser->minimumSizeHint().width();
        // The window keeps its width: the chooser asks for no more than its widest box.
        if (shown.window->width() != width)
            return measured;
        QSet<int> tops;
        for (QCheckBox *box : shown.boxes()) {
            const QRect where(box->mapTo(shown.window.get(), QPoint(0, 0)), box->size());
            if (!shown.window->rect().contains(where) || box->width() < box->sizeHint().width())
                return measured;
            tops.insert(where.y());
            measured.texts << box->text();
            measured.tips << box->toolTip();
        }
        measured.rows = tops.size();
        measured.height = shown.chooser->height();
        return measured;
    };
    const QStringList long_texts{"10.10.10.11 (以太网 2)", "10.10.10.12 (以太网 3)", "10.10.10.13 (以太网 4)",
                                 "10.10.10.14 (enx00e04c680001)"};
    // Wide enough for all four side by side, whatever the font: one row, names and addresses.
    const Measured wide = measure(2400);
    QCOMPARE(wide.rows, 1);
    QCOMPARE(wide.texts, long_texts);
    QCOMPARE(wide.tips, long_texts);
    // Just wider than its widest box: more rows, all in view, the window as wide as it was.
    const Measured narrow = measure(wide.narrowest + 40);
    QVERIFY2(narrow.rows >= 2, qPrintable(QString::number(narrow.rows)));
    QVERIFY2(narrow.height > wide.height, qPrintable(QStringLiteral("%1 / %2").arg(narrow.height).arg(wide.height)));
    // Where the names would not fit in one row, the boxes name the addresses alone, the
    // names in their tooltips.
    QCOMPARE(narrow.texts, (QStringList{"10.10.10.11", "10.10.10.12", "10.10.10.13", "10.10.10.14"}));
    QCOMPARE(narrow.tips, long_texts);
}

QTEST_MAIN(TestSlotChooser)
#include "test_slot_chooser.moc"
