#pragma once

#include "jobinfo.h"

#include <KJobTrackerInterface>

namespace Moorline {

/// Keeps a record of every transfer that registers with the daemon, whose child it is.
class JobManager : public KJobTrackerInterface
{
    Q_OBJECT

public:
    explicit JobManager(QObject *parent = nullptr);

    void registerJob(KJob *job) override;
    void unregisterJob(KJob *job) override;

    /// In the order of their registration.
    QList<JobInfo *> jobs() const { return m_jobs; }

Q_SIGNALS:
    void jobAdded(Moorline::JobInfo *info);
    void jobRemoved(Moorline::JobInfo *info);

private:
    QList<JobInfo *> m_jobs;
};

} // namespace Moorline
