#pragma once

#include <QHash>
#include <QString>

#include <memory>

#include "checkout/ordermemory.h"

class QLockFile;

// The orders remembered between runs, in the platform's own place for a
// program's settings (QSettings with the organisation and application names
// that main() sets): on Windows the registry, HKCU\Software\Vorlane\tavimo;
// on Linux ~/.config/Vorlane/tavimo.conf ($XDG_CONFIG_HOME when set).
// Each order is a group of its own under "orders", named by its number, and
// is written to disk (or the registry) before remember() or forget()
// returns.
//
// An order held by a program has a lock file, "<number>.lock", in the
// "held" folder of the program's configuration folder
// (~/.config/Vorlane/tavimo/held, %LOCALAPPDATA%\Vorlane\tavimo\held).
// The lock goes when the holder lets go or ends; one left by a program that
// was killed names a process that no longer runs, and counts as nobody's.
class StoredOrders : public OrderMemory
{
public:
    // At most this many orders are kept; a further one pushes out the oldest.
    static constexpr int kMaxOrders = 16;

    StoredOrders();
    ~StoredOrders() override;

    QList<RememberedOrder> recall() override;
    void remember(const RememberedOrder &order) override;
    void forget(const QString &orderSn) override;

    // Whether `orderSn` can be kept: the order number is a key and a file
    // name, so only letters, digits, '-' and '_', at most 64 of them.
    static bool isStorable(const QString &orderSn);
    // The folder of the hold locks.
    static QString holdFolder();

private:
    bool hold(const QString &orderSn);
    void letGo(const QString &orderSn);

    QHash<QString, std::shared_ptr<QLockFile>> mHeld;
};
