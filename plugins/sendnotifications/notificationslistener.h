#pragma once

#include "notificationslistenerthread.h"
#include "notifyingapplication.h"

#include <QHash>

class TethraPlugin;

/// Applies the user's filters to the notifications that its thread sees, and sends those that pass
/// through the plugin that owns it as its child. Lives on the main thread.
class NotificationsListener : public QObject
{
    Q_OBJECT

public:
    explicit NotificationsListener(TethraPlugin *plugin);

private:
    void loadApplications();
    void storeApplications() const;
    /// An application that is seen for the first time is stored, as an active one.
    NotifyingApplication findOrAddApplication(const QString &name, const QString &icon);

    void onNotify(const QString &appName, uint replacesId, const QString &appIcon,
                  const QString &summary, const QString &body, const QStringList &actions,
                  const QVariantMap &hints, int expireTimeout);
    bool isPersistentEnough(int expireTimeout) const;
    bool isUrgentEnough(const QVariantMap &hints) const;
    QString tickerFor(const QString &summary, const QString &body) const;

    TethraPlugin *const m_plugin;
    QHash<QString, NotifyingApplication> m_applications;
    NotificationsListenerThread m_thread;
};
