/*
 * Keeps what a job reports through its signals, one error code for each end, so that a job that
 * ends twice shows; awaitEnds() waits for m_job to turn null.
 */
#include "jobspy.h"

#include "testing.h"

JobSpy::JobSpy(KJob *job)
    : m_job(job)
{
    connect(job, &KJob::finished, this, [this](const KJob *finished) {
        m_errors.append(finished->error());
        m_errorText = finished->errorText();
    });
    connect(job, &KJob::processedAmountChanged, this,
            [this](KJob * /*job*/, KJob::Unit unit, qulonglong amount) {
                if (unit == KJob::Bytes)
                    m_processedBytes = qint64(amount);
            });
}

QList<int> JobSpy::awaitEnds() const
{
    if (!waitUntil([this] { return m_job.isNull(); }))
        failTest("The job does not end");
    return m_errors;
}
