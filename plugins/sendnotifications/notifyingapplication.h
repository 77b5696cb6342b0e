#pragma once

#include <QMetaType>
#include <QRegularExpression>

/// An application that has shown a notification, with what the user has chosen for it. The name of
/// the type and its stream form are part of the settings file.
struct NotifyingApplication
{
    QString name;
    QString icon;
    /// Whether its notifications are forwarded.
    bool active = false;
    /// Holds back the notifications whose ticker it matches, unless it is empty.
    QRegularExpression blacklistExpression;

    bool blacklists(const QString &ticker) const;
};

Q_DECLARE_METATYPE(NotifyingApplication)

QDataStream &operator<<(QDataStream &out, const NotifyingApplication &application);
QDataStream &operator>>(QDataStream &in, NotifyingApplication &application);
QDebug operator<<(QDebug debug, const NotifyingApplication &application);
