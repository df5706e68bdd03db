#pragma once

#include <QtGlobal>

class QNetworkReply;

// Has Qt 5 write a POST's head and body to the socket in one turn, so that
// they leave as one segment instead of two (see singlewrite.cpp for why it
// matters and how). This reaches into members internal to Qt 5.15's HTTP
// reply; on a Qt without them it warns once on plantrix.net and leaves the
// reply to send as Qt does by itself. Nothing is done on Qt 6, which writes
// the two together anyway.
namespace SingleWrite {

// To be called right after QNetworkAccessManager::post, before the event
// loop runs again.
void arrange(QNetworkReply *reply, qint64 bodySize);

} // namespace SingleWrite
