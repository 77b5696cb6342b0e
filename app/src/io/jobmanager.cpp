/*
 * Records each registered job and signals a change after the list is updated.
 */
#include "jobmanager.h"

namespace Moorline {

JobManager::JobManager(QObject *parent)
    : KJobTrackerInterface(parent)
{
}

void JobManager::registerJob(KJob *job)
{
    auto *info = new JobInfo(job, this);
    m_jobs.append(info);
    Q_EMIT jobAdded(info);
}

void JobManager::unregisterJob(KJob *job)
{
    // jobs() returns a copy, so removing from m_jobs does not disturb this loop.
    for (JobInfo *info : jobs()) {
        if (info->job() == job) {
            m_jobs.removeOne(info);
            Q_EMIT jobRemoved(info);
        }
    }
}

} // namespace Moorline
