#pragma once

#include <QHash>
#include <QObject>

class Notification;

namespace Moorline {

class JobInfo;
class JobManager;

/// Shows each transfer as a progress notification, which a last one with the outcome replaces.
/// It lives in main(), and does nothing more once the manager is gone.
class JobsNotificator : public QObject
{
    Q_OBJECT

public:
    explicit JobsNotificator(JobManager *manager);

private:
    void onJobAdded(JobInfo *info);
    void onJobUpdated(JobInfo *info);
    void showProgress(const JobInfo *info);
    void showOutcome(const JobInfo *info);
    Notification *createNotification();
    QString deviceName(const JobInfo *info);
    QString bodyText(const JobInfo *info);

    QHash<const JobInfo *, Notification *> m_notifications;
    QHash<const JobInfo *, QString> m_deviceNames;
};

} // namespace Moorline
