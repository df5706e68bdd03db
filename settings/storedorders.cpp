#include "settings/storedorders.h"

#include <QDir>
#include <QLockFile>
#include <QRegularExpression>
#include <QSettings>
#include <QStandardPaths>

#include <algorithm>
#include <optional>
#include <utility>

#include "checkout/logging.h"

namespace {

const QString kOrdersGroup = QStringLiteral("orders");
const QString kMobileKey = QStringLiteral("mobile");
const QString kEditionKey = QStringLiteral("edition");
const QString kPlacedAtKey = QStringLiteral("placedAt");
// The edition's name comes from the shop: it is kept, but not at any length.
constexpr int kMaxEditionLength = 200;

const QRegularExpression kStorableOrderSn(QStringLiteral("^[A-Za-z0-9_-]{1,64}$"));

QString groupOf(const QString &orderSn)
{
    return kOrdersGroup + QLatin1Char('/') + orderSn;
}

// Writes what was set now; a failure loses the order for the next start,
// which is worth a warning but nothing the buyer could act on.
void writeNow(QSettings &settings)
{
    settings.sync();
    if (settings.status() != QSettings::NoError) {
        qCWarning(lcCheckout).noquote()
            << "remembered orders could not be written to" << settings.fileName();
    }
}

std::optional<RememberedOrder> readOrder(QSettings &settings, const QString &orderSn)
{
    settings.beginGroup(groupOf(orderSn));
    RememberedOrder order;
    order.orderSn = orderSn;
    order.mobile = settings.value(kMobileKey).toString();
    order.edition = settings.value(kEditionKey).toString().left(kMaxEditionLength);
    order.placedAt = QDateTime::fromString(settings.value(kPlacedAtKey).toString(), Qt::ISODate);
    settings.endGroup();
    if (!StoredOrders::isStorable(orderSn) || order.mobile.isEmpty() || !order.placedAt.isValid())
        return std::nullopt;
    order.placedAt = order.placedAt.toUTC();
    return order;
}

} // namespace

StoredOrders::StoredOrders() = default;

// The locks go with the object (QLockFile removes its file); the orders stay.
StoredOrders::~StoredOrders() = default;

bool StoredOrders::isStorable(const QString &orderSn)
{
    return kStorableOrderSn.match(orderSn).hasMatch();
}

QString StoredOrders::holdFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation)
        + QStringLiteral("/held");
}

bool StoredOrders::hold(const QString &orderSn)
{
    if (mHeld.contains(orderSn))
        return true;
    if (!QDir().mkpath(holdFolder())) {
        qCWarning(lcCheckout).noquote() << "no folder for the orders held:" << holdFolder();
        return false;
    }
    auto lock = std::make_shared<QLockFile>(
        holdFolder() + QLatin1Char('/') + orderSn + QStringLiteral(".lock"));
    // Held for as long as the program runs: never stale by age, only when
    // the process it names is gone.
    lock->setStaleLockTime(0);
    if (!lock->tryLock(0))
        return false;
    mHeld.insert(orderSn, lock);
    return true;
}

void StoredOrders::letGo(const QString &orderSn)
{
    mHeld.remove(orderSn);
}

QList<RememberedOrder> StoredOrders::recall()
{
    QSettings settings;
    settings.beginGroup(kOrdersGroup);
    const QStringList numbers = settings.childGroups();
    settings.endGroup();

    QList<RememberedOrder> orders;
    bool changed = false;
    for (const QString &orderSn : numbers) {
        const std::optional<RememberedOrder> stored = readOrder(settings, orderSn);
        if (!stored) {
            // Nothing this program wrote: dropped rather than asked about.
            if (!mHeld.contains(orderSn) && hold(orderSn)) {
                settings.remove(groupOf(orderSn));
                changed = true;
                letGo(orderSn);
            }
            continue;
        }
        // One this program holds already is not left behind; one another
        // running program holds is waited for there.
        if (mHeld.contains(orderSn) || !hold(orderSn))
            continue;
        // It may have been forgotten by its holder between the reading and
        // the lock: only what is still there once held is this program's.
        settings.sync();
        const std::optional<RememberedOrder> order = readOrder(settings, orderSn);
        if (!order) {
            letGo(orderSn);
            continue;
        }
        orders.append(*order);
    }
    if (changed)
        writeNow(settings);
    std::sort(orders.begin(), orders.end(),
        [](const RememberedOrder &a, const RememberedOrder &b) { return a.placedAt < b.placedAt; });
    return orders;
}

void StoredOrders::remember(const RememberedOrder &order)
{
    if (!isStorable(order.orderSn)) {
        qCWarning(lcCheckout).noquote() << "order number not kept: not a plain number";
        return;
    }
    // Held first, so that a program starting meanwhile does not take it for
    // one left behind.
    if (!hold(order.orderSn)) {
        qCWarning(lcCheckout).noquote() << "order" << order.orderSn << "held by another program";
        return;
    }
    QSettings settings;
    settings.beginGroup(kOrdersGroup);
    QStringList numbers = settings.childGroups();
    settings.endGroup();
    numbers.removeAll(order.orderSn);
    // A shop that keeps answering with new orders must not make the store
    // grow without end: the oldest go, whoever holds them.
    if (numbers.size() >= kMaxOrders) {
        QList<std::pair<QDateTime, QString>> byAge;
        for (const QString &number : qAsConst(numbers)) {
            const std::optional<RememberedOrder> stored = readOrder(settings, number);
            byAge.append({stored ? stored->placedAt : QDateTime(), number});
        }
        std::sort(byAge.begin(), byAge.end());
        for (int i = 0; i <= byAge.size() - kMaxOrders; ++i)
            settings.remove(groupOf(byAge.at(i).second));
    }
    settings.beginGroup(groupOf(order.orderSn));
    settings.setValue(kMobileKey, order.mobile);
    settings.setValue(kEditionKey, order.edition.left(kMaxEditionLength));
    settings.setValue(kPlacedAtKey, order.placedAt.toUTC().toString(Qt::ISODateWithMs));
    settings.endGroup();
    writeNow(settings);
}

void StoredOrders::forget(const QString &orderSn)
{
    if (!isStorable(orderSn))
        return;
    {
        QSettings settings;
        settings.beginGroup(kOrdersGroup);
        const bool stored = settings.childGroups().contains(orderSn);
        settings.endGroup();
        // Nothing is written where nothing was kept.
        if (stored) {
            settings.remove(groupOf(orderSn));
            writeNow(settings);
        }
    }
    // Let go only once it is gone, so that no other program recalls it.
    letGo(orderSn);
}
