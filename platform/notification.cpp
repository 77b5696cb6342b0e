#include "notification.h"

#include "notificationclient.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>

namespace {

constexpr char OwnerHint[] = "x-nemo-owner";
constexpr char PreviewSummaryHint[] = "x-nemo-preview-summary";
constexpr char PreviewBodyHint[] = "x-nemo-preview-body";
constexpr char ItemCountHint[] = "x-nemo-item-count";
constexpr char ProgressHint[] = "x-nemo-progress";
constexpr char TransientHint[] = "transient";

struct RemoteAction
{
    QString name;
    QString displayName;
    QDBusMessage call;
};

} // namespace

Q_DECLARE_METATYPE(RemoteAction)

Notification::Notification(QObject *parent)
    : QObject(parent)
{
}

Notification::~Notification()
{
    if (m_id != 0)
        NotificationClient::instance()->release(this);
}

void Notification::setPreviewSummary(const QString &summary)
{
    setHintValue(PreviewSummaryHint, summary);
}

void Notification::setPreviewBody(const QString &body)
{
    setHintValue(PreviewBodyHint, body);
}

void Notification::setItemCount(int count)
{
    setHintValue(ItemCountHint, count);
}

QVariant Notification::remoteAction(const QString &name, const QString &displayName,
                                    const QString &service, const QString &path,
                                    const QString &interface, const QString &method,
                                    const QVariantList &arguments)
{
    QDBusMessage call = QDBusMessage::createMethodCall(service, path, interface, method);
    call.setArguments(arguments);
    return QVariant::fromValue(RemoteAction{name, displayName, call});
}

void Notification::publish()
{
    m_id = NotificationClient::instance()->publish(this);
}

QVariantList Notification::notifyArguments() const
{
    QString summary = m_summary;
    QString body = m_body;
    QVariantMap hints = m_hints;
    hints.insert(OwnerHint, QCoreApplication::applicationName());

    // A desktop's server knows no previews and would show an empty box.
    if (summary.isEmpty() && body.isEmpty()) {
        summary = hints.value(PreviewSummaryHint).toString();
        body = hints.value(PreviewBodyHint).toString();
        hints.insert(TransientHint, true);
    }

    QStringList actions;
    for (const QVariant &value : m_remoteActions) {
        const auto action = value.value<RemoteAction>();
        actions << action.name << action.displayName;
    }

    return {m_appName, 0U, m_icon, summary, body, actions, hints, m_expireTimeout};
}

bool Notification::showsProgress() const
{
    return m_hints.contains(ProgressHint);
}

void Notification::invokeAction(const QString &name) const
{
    for (const QVariant &value : m_remoteActions) {
        const auto action = value.value<RemoteAction>();
        if (action.name == name)
            QDBusConnection::sessionBus().send(action.call);
    }
}
