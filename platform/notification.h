#pragma once

#include <QObject>
#include <QVariant>

class QDBusMessage;

/// One notification at "org.freedesktop.Notifications". Nothing here waits for the server.
///
/// Deleting the object leaves the notification on screen, but its actions no longer work.
class Notification : public QObject
{
    Q_OBJECT

public:
    explicit Notification(QObject *parent = nullptr);
    ~Notification() override;

    void setAppName(const QString &appName) { m_appName = appName; }
    QString summary() const { return m_summary; }
    void setSummary(const QString &summary) { m_summary = summary; }
    void setBody(const QString &body) { m_body = body; }
    void setIcon(const QString &icon) { m_icon = icon; }
    void setExpireTimeout(int milliseconds) { m_expireTimeout = milliseconds; }
    void setPreviewSummary(const QString &summary);
    void setPreviewBody(const QString &body);
    void setItemCount(int count);
    void setHintValue(const QString &hint, const QVariant &value) { m_hints.insert(hint, value); }

    /// Names this notification's place on screen from the first publish() on, and is 0 before. The
    /// id has a meaning within this process only, since the server's own arrives later.
    uint replacesId() const { return m_id; }
    /// Takes over the place of a notification whose object still exists.
    void setReplacesId(uint id) { m_id = id; }

    /// An action that calls a method on the session bus. The one named "default" runs on a tap.
    static QVariant remoteAction(const QString &name, const QString &displayName,
                                 const QString &service, const QString &path,
                                 const QString &interface, const QString &method,
                                 const QVariantList &arguments = {});
    void setRemoteActions(const QVariantList &actions) { m_remoteActions = actions; }

    /// Shows the notification, or updates it in place.
    void publish();

Q_SIGNALS:
    /// The notification has left the screen, or could not be shown at all.
    void closed(uint reason);

private:
    friend class NotificationClient;

    QVariantList notifyArguments() const;
    /// Whether it shows a progress bar, and so stands for something that has not ended yet.
    bool showsProgress() const;
    void invokeAction(const QString &name) const;

    uint m_id = 0;
    QString m_appName;
    QString m_summary;
    QString m_body;
    QString m_icon;
    int m_expireTimeout = -1;
    QVariantMap m_hints;
    QVariantList m_remoteActions;
};
