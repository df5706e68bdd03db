/*
 * Puts a PurchaseState through one event at a time and compares everything it then holds with a
 * table row. orderWithBothCodes() builds the common starting state, apply() turns an Event into a
 * call on it, and transitions() checks the result. Each row starts from a newly built state, so
 * rows can be added or reordered freely. The remaining tests cover what a single event cannot
 * show: which answers count as stale, how many failures are retried, and that the coupon outlasts
 * a whole purchase.
 */
#include <QTest>

#include "checkout/purchasestate.h"

// The purchase Checkout holds, on its own: each transition from a state with
// an order and both of its codes, and what it keeps.

using ShopApi::AliPayType;
using ShopApi::Edition;
using ShopApi::Payment;
using ShopApi::WxPayType;

namespace {

// The goods ids 1 and 2 are what the edition column compares, so neither may be 0, which stands
// there for no edition.
const Edition kProfessional
    = Edition::of(1, QStringLiteral("Plantrix 专业版"), QStringLiteral("199"));
const Edition kStandard = Edition::of(2, QStringLiteral("Plantrix 标准版"), QStringLiteral("99.9"));

// Order A placed for the professional edition, with its WeChat Pay code and
// its Alipay code fetched.
PurchaseState orderWithBothCodes()
{
    // takeOrder() sets number A and the edition, so the Alipay answer after it is for the order
    // held and leaves both in place.
    PurchaseState state;
    state.orderPlaced(QStringLiteral("13800138000"));
    state.takeOrder(Payment {QStringLiteral("A"), QStringLiteral("wx-A")}, kProfessional);
    state.takePayment(AliPayType, Payment {QStringLiteral("A"), QStringLiteral("ali-A")});
    return state;
}

enum class Event {
    NewOrder,
    AlipayForSameOrder,
    AlipayForAnotherOrder,
    WxPayForSameOrder,
    WxPayForAnotherOrder,
    Withdrawn,
    Paid,
    Back,
};

// Codes ending in 2 are second answers for order A: "ali-A2" in place of "ali-A" proves the code
// was replaced, not merely kept. WeChat Pay answers carry kStandard, so a change of edition shows
// even when the order stays the same.
void apply(PurchaseState &state, Event event)
{
    switch (event) {
    case Event::NewOrder:
        state.newOrder(QStringLiteral("B"));
        break;
    case Event::AlipayForSameOrder:
        state.takePayment(AliPayType, Payment {QStringLiteral("A"), QStringLiteral("ali-A2")});
        break;
    case Event::AlipayForAnotherOrder:
        state.takePayment(AliPayType, Payment {QStringLiteral("B"), QStringLiteral("ali-B")});
        break;
    case Event::WxPayForSameOrder:
        state.takeOrder(Payment {QStringLiteral("A"), QStringLiteral("wx-A2")}, kStandard);
        break;
    case Event::WxPayForAnotherOrder:
        state.takeOrder(Payment {QStringLiteral("B"), QStringLiteral("wx-B")}, kStandard);
        break;
    case Event::Withdrawn:
        state.forgetCodes();
        break;
    case Event::Paid:
        state.paid();
        break;
    case Event::Back:
        state.forgetCodes();
        break;
    }
}

} // namespace

// Lets QTest carry an Event in a data column. The macro specialises a global Qt template, so it
// has to stand outside the unnamed namespace.
Q_DECLARE_METATYPE(Event)

class TestPurchaseState : public QObject
{
    Q_OBJECT

private slots:
    void freshStateHoldsNothing();
    // QTest pairs the slots by name: transitions_data() fills the table, then transitions() runs
    // once per row. Renaming one means renaming the other.
    void transitions_data();
    void transitions();
    void staleAlipayAnswers_data();
    void staleAlipayAnswers();
    void wxPayFailureBudget();
    void couponStaysGranted();
};

void TestPurchaseState::freshStateHoldsNothing()
{
    const PurchaseState state;
    QVERIFY(state.orderNo().isEmpty());
    QVERIFY(state.mobile().isEmpty());
    QVERIFY(state.qrCode(WxPayType).isEmpty());
    QVERIFY(state.qrCode(AliPayType).isEmpty());
    QVERIFY(!state.edition());
    QVERIFY(!state.couponGranted());
}

void TestPurchaseState::transitions_data()
{
    QTest::addColumn<Event>("event");
    QTest::addColumn<QString>("orderNo");
    QTest::addColumn<QString>("wxCode");
    QTest::addColumn<QString>("aliCode");
    // Goods id of the edition held afterwards; 0 for none.
    QTest::addColumn<int>("edition");

    QTest::newRow("new order: codes and edition go") << Event::NewOrder << "B"
                                                     << ""
                                                     << "" << 0;
    QTest::newRow("Alipay code again for the order held") << Event::AlipayForSameOrder << "A"
                                                          << "wx-A"
                                                          << "ali-A2" << 1;
    // A code belongs to one order: when B replaces A, "wx-A" goes and "ali-B" stays. The edition
    // goes too, since an Alipay answer brings none.
    QTest::newRow("Alipay answer bringing another order") << Event::AlipayForAnotherOrder << "B"
                                                          << ""
                                                          << "ali-B" << 0;
    QTest::newRow("WeChat Pay answer for the same order") << Event::WxPayForSameOrder << "A"
                                                          << "wx-A2"
                                                          << "ali-A" << 2;
    QTest::newRow("WeChat Pay answer bringing another order") << Event::WxPayForAnotherOrder << "B"
                                                              << "wx-B"
                                                              << "" << 2;
    QTest::newRow("withdrawn: number stays, codes go") << Event::Withdrawn << "A"
                                                       << ""
                                                       << "" << 1;
    QTest::newRow("paid: nothing held") << Event::Paid << ""
                                        << ""
                                        << "" << 0;
    QTest::newRow("back: order stays, codes go") << Event::Back << "A"
                                                 << ""
                                                 << "" << 1;
}

void TestPurchaseState::transitions()
{
    QFETCH(Event, event);
    QFETCH(QString, orderNo);
    QFETCH(QString, wxCode);
    QFETCH(QString, aliCode);
    QFETCH(int, edition);

    // Checked before the event, so that an empty code afterwards is known to have been cleared and
    // not missing from the start.
    PurchaseState state = orderWithBothCodes();
    QCOMPARE(state.orderNo(), QStringLiteral("A"));
    QCOMPARE(state.qrCode(WxPayType), QStringLiteral("wx-A"));
    QCOMPARE(state.qrCode(AliPayType), QStringLiteral("ali-A"));

    apply(state, event);
    QCOMPARE(state.orderNo(), orderNo);
    QCOMPARE(state.qrCode(WxPayType), wxCode);
    QCOMPARE(state.qrCode(AliPayType), aliCode);
    QCOMPARE(state.edition() ? state.edition()->goodsId : 0, edition);
    // None of them touches the number ordered with, nor the coupon.
    QCOMPARE(state.mobile(), QStringLiteral("13800138000"));
    QVERIFY(!state.couponGranted());
}

void TestPurchaseState::staleAlipayAnswers_data()
{
    // Held as int, which QTest can store without a further metatype declaration; the test casts it
    // back to PriceType.
    QTest::addColumn<int>("method");
    QTest::addColumn<QString>("answerOrder");
    QTest::addColumn<bool>("stale");

    QTest::newRow("Alipay, order held") << int(AliPayType) << "A" << false;
    QTest::newRow("Alipay, another order") << int(AliPayType) << "B" << true;
    QTest::newRow("Alipay, no order number") << int(AliPayType) << "" << true;
    // A WeChat Pay answer is what brings a new order: never stale.
    QTest::newRow("WeChat Pay, another order") << int(WxPayType) << "B" << false;
}

void TestPurchaseState::staleAlipayAnswers()
{
    QFETCH(int, method);
    QFETCH(QString, answerOrder);
    QFETCH(bool, stale);

    // isStale() has to be asked before takePayment(), which does not refuse another order itself:
    // in the transitions table it takes B over A.
    const PurchaseState state = orderWithBothCodes();
    QCOMPARE(state.isStale(ShopApi::PriceType(method), Payment {answerOrder, QStringLiteral("x")}),
        stale);
}

// One automatic re-placement per press of the buy button (or the closing
// offer's re-placement); the coupon comes with the first failure.
void TestPurchaseState::wxPayFailureBudget()
{
    PurchaseState state;
    // Without a press there is no retry to spend, so the first failure returns false, yet it still
    // grants the coupon.
    QVERIFY(!state.wxPayFailed());
    QVERIFY(state.couponGranted());

    state.buyPressed();
    QVERIFY(state.wxPayFailed());
    QVERIFY(!state.wxPayFailed());
    QVERIFY(!state.wxPayFailed());

    // Pressing again refills it to one, not more.
    state.buyPressed();
    state.buyPressed();
    // Two presses, then true and false: had the presses added up, the second failure would return
    // true as well.
    QVERIFY(state.wxPayFailed());
    QVERIFY(!state.wxPayFailed());
}

void TestPurchaseState::couponStaysGranted()
{
    PurchaseState state = orderWithBothCodes();
    state.grantCoupon();
    // One state goes through all four events, with Paid last because it clears the order the
    // others act on. A single check at the end is enough: transitions() shows that none of these
    // events grants the coupon, so a loss could not be covered up later.
    for (Event event : {Event::NewOrder, Event::Withdrawn, Event::Back, Event::Paid})
        apply(state, event);
    QVERIFY(state.couponGranted());
}

// No application object is created; these tests run without an event loop.
QTEST_APPLESS_MAIN(TestPurchaseState)
#include "tst_purchasestate.moc"
