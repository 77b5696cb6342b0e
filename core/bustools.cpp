#include "bustools.h"

#include <QRegularExpression>

QDBusConnection BusTools::sessionBus()
{
    return QDBusConnection::sessionBus();
}

void BusTools::sanitizeId(QString &id)
{
    static const QRegularExpression forbidden(QStringLiteral("[^A-Za-z0-9_]"));

    // JSON lets a peer send half a surrogate pair, and in a text that holds one an expression
    // matches nothing at all. The detour through code points turns it into a proper character.
    const QVector<uint> codePoints = id.toUcs4();
    id = QString::fromUcs4(codePoints.constData(), codePoints.size());
    id.replace(forbidden, QStringLiteral("_"));
}

QString BusTools::devicePath(const QString &deviceId)
{
    return QString(DaemonPath) + "/devices/" + deviceId;
}

QString BusTools::pluginPath(const QString &deviceId, const QString &objectName)
{
    return devicePath(deviceId) + u'/' + objectName;
}
