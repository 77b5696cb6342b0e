#include "notifyingapplication.h"

#include <QCoreApplication>
#include <QDataStream>
#include <QDebug>

namespace {

void registerNotifyingApplication()
{
    qRegisterMetaTypeStreamOperators<NotifyingApplication>("NotifyingApplication");
}

} // namespace

// The settings can be changed while the plugin is off, and QSettings would then write back as
// invalid every value whose type it does not know.
Q_COREAPP_STARTUP_FUNCTION(registerNotifyingApplication)

bool NotifyingApplication::blacklists(const QString &ticker) const
{
    return blacklistExpression.isValid() && !blacklistExpression.pattern().isEmpty()
        && blacklistExpression.match(ticker).hasMatch();
}

QDataStream &operator<<(QDataStream &out, const NotifyingApplication &application)
{
    return out << application.name << application.icon << application.active
               << application.blacklistExpression.pattern();
}

QDataStream &operator>>(QDataStream &in, NotifyingApplication &application)
{
    QString pattern;
    in >> application.name >> application.icon >> application.active >> pattern;
    application.blacklistExpression = QRegularExpression(pattern);
    return in;
}

QDebug operator<<(QDebug debug, const NotifyingApplication &application)
{
    const QDebugStateSaver saver(debug);
    return debug.nospace() << "{ name=" << application.name << ", icon=" << application.icon
                           << ", active=" << application.active
                           << ", blacklistExpression =" << application.blacklistExpression << " }";
}
