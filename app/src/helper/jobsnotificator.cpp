/*
 * Keeps one notification for each transfer in step with its job. Jobs that the manager already has
 * and those that it adds later take the same path: a first notification is published and the job's
 * change signals are connected. Each change then updates that notification or, once the job no
 * longer runs, puts one with the outcome in its place. Both maps are keyed by the job's address.
 */
#include "jobsnotificator.h"

#include "app/src/io/jobmanager.h"
#include "app/src/ui.h"
#include "core/daemon.h"
#include "core/device.h"
#include "platform/notification.h"

#include <KLocalizedString>
#include <QCoreApplication>

namespace Moorline {

namespace {

constexpr char ProgressHint[] = "x-nemo-progress";

bool isUpload(const JobInfo *info)
{
    return info->target().scheme() == JobInfo::UploadScheme;
}

bool hasSeveralFiles(const JobInfo *info)
{
    return info->totalFiles() >= 2;
}

// Null for a device that the daemon does not have, so callers must check.
const Device *deviceOf(const JobInfo *info)
{
    return Daemon::instance()->deviceById(info->deviceId());
}

QString downloadText(const JobInfo *info, const QString &deviceName)
{
    const QString fileName = info->target().fileName();
    return deviceName.isEmpty() ? fileName : i18n("%1 from %2", fileName, deviceName);
}

/// What is sent and to whom: the file by its name, several by their number.
QString uploadText(const JobInfo *info, const QString &deviceName)
{
    // Three files for a device named Laptop read "3 files to Laptop", or just "3 files" when no
    // name is known.
    if (hasSeveralFiles(info)) {
        const int count = int(info->totalFiles());
        return deviceName.isEmpty() ? i18np("%1 file", "%1 files", count)
                                    : i18np("%1 file to %2", "%1 files to %2", count, deviceName);
    }
    // The target's path is the first file's name, which is a path itself for the root folder.
    const QString fileName = info->target().path(QUrl::FullyDecoded).mid(1);
    return deviceName.isEmpty() ? fileName : i18n("%1 to %2", fileName, deviceName);
}

QString outcome(const JobInfo *info)
{
    // Tested before the error text, so that a cancelled job which has one still reads as aborted.
    if (info->state() == JobInfo::Canceled)
        return isUpload(info) ? i18n("Upload aborted") : i18n("Download aborted");
    if (!info->errorString().isEmpty())
        return isUpload(info) ? i18n("Upload failed") : i18n("Download failed");
    return isUpload(info) ? i18n("Upload succeeded") : i18n("Download succeeded");
}

} // namespace

JobsNotificator::JobsNotificator(JobManager *manager)
{
    connect(manager, &JobManager::jobAdded, this, &JobsNotificator::onJobAdded);
    // No jobAdded signal reaches this object for jobs that were there before it.
    for (JobInfo *info : manager->jobs())
        onJobAdded(info);
}

/// The device's name as it is now, or as it was last seen: the daemon lets go of its devices on
/// quit before their transfers have ended.
QString JobsNotificator::deviceName(const JobInfo *info)
{
    // Each lookup that succeeds refreshes the stored name, so a rename is followed. A device that
    // was never found gives an empty name, which the texts leave out.
    if (const Device *device = deviceOf(info))
        m_deviceNames.insert(info, device->name());
    return m_deviceNames.value(info);
}

QString JobsNotificator::bodyText(const JobInfo *info)
{
    if (isUpload(info))
        return uploadText(info, deviceName(info));
    // Several downloaded files have no single name to show, so the job's title stands for them.
    return hasSeveralFiles(info) ? info->title() : downloadText(info, deviceName(info));
}

void JobsNotificator::onJobAdded(JobInfo *info)
{
    const QString body = bodyText(info);
    Notification *notification = createNotification();
    notification->setBody(body);
    notification->setItemCount(int(info->processedFiles()));
    notification->setHintValue(ProgressHint, info->progress());

    if (isUpload(info)) {
        notification->setSummary(i18n("Uploading ..."));
    } else {
        notification->setSummary(i18n("Downloading ..."));
        notification->setPreviewSummary(i18n("Download started"));
        notification->setPreviewBody(body);
    }
    if (deviceOf(info))
        notification->setRemoteActions({UI::openDevicePageDbusAction(info->deviceId())});

    notification->publish();
    // Stored before the signals are connected: their handlers take the notification from this map
    // and use it without a null check.
    m_notifications.insert(info, notification);

    // The signals can stand in one list because they have the same type. One with other parameters
    // needs a connect of its own.
    for (const auto signal : {&JobInfo::processedBytesChanged, &JobInfo::totalBytesChanged,
                              &JobInfo::processedFilesChanged, &JobInfo::totalFilesChanged,
                              &JobInfo::stateChanged, &JobInfo::titleChanged}) {
        connect(info, signal, this, [this, info] { onJobUpdated(info); });
    }
}

void JobsNotificator::onJobUpdated(JobInfo *info)
{
    // Any state but Running counts as an end, so a state for waiting or pausing would need a case
    // of its own here.
    if (info->state() == JobInfo::Running)
        showProgress(info);
    else
        showOutcome(info);
}

void JobsNotificator::showProgress(const JobInfo *info)
{
    Notification *notification = m_notifications.value(info);
    notification->setHintValue(ProgressHint, info->progress());
    notification->setBody(bodyText(info));
    if (hasSeveralFiles(info))
        notification->setItemCount(int(info->totalFiles()));
    notification->publish();
}

void JobsNotificator::showOutcome(const JobInfo *info)
{
    // A new object, so that neither the progress bar nor the action stays.
    Notification *notification = createNotification();
    // The map holds the new object before the old one is given up, so a further change to the job
    // finds a live notification and replaces it in the same way.
    Notification *previous = std::exchange(m_notifications[info], notification);
    // With the old id the new notification takes over the entry on screen instead of adding a
    // second one.
    notification->setReplacesId(previous->replacesId());
    previous->deleteLater();

    QString text = bodyText(info);
    if (hasSeveralFiles(info))
        notification->setItemCount(int(info->totalFiles()));

    notification->setSummary(outcome(info));
    // A finished job gets preview texts, with the error in place of the file name if there is one.
    // A cancelled job gets none and keeps the plain body.
    if (info->state() == JobInfo::Finished) {
        if (!info->errorString().isEmpty())
            text = info->errorString();
        notification->setPreviewSummary(notification->summary());
        notification->setPreviewBody(text);
    }
    notification->setBody(text);
    notification->publish();
}

Notification *JobsNotificator::createNotification()
{
    auto *notification = new Notification(this);
    notification->setAppName(QCoreApplication::applicationName());
    return notification;
}

} // namespace Moorline
