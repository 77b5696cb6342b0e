/*
 * Judges the typed text by the protocol that QHostAddress finds in it, with one more check for
 * IPv4.
 */
#include "hostaddressvalidator.h"

#include <QHostAddress>

namespace QmlJs {

QValidator::State HostAddressValidator::validate(QString &input, int & /*position*/) const
{
    switch (QHostAddress(input).protocol()) {
    case QAbstractSocket::IPv4Protocol:
        // QHostAddress reads the half-typed "192.168.1" as 192.168.0.1.
        return input.count(u'.') == 3 ? Acceptable : Intermediate;
    case QAbstractSocket::IPv6Protocol:
        return Acceptable;
    default:
        // Never Invalid, since that would make the input field refuse the keystroke, and the empty
        // text and a half-typed address have to pass.
        return Intermediate;
    }
}

} // namespace QmlJs
