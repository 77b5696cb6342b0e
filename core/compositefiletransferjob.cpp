/*
 * Receives the files of a share one after another and reports them as a single job. Transfers come
 * in through addSubjob(), also while the job runs, and each addition queues an attempt to start
 * the next one, as start() does. When a transfer ends, slotResult() starts the next, waits for one
 * that is still to come, or ends the whole job.
 */
#include "compositefiletransferjob.h"

#include "corelogging.h"
#include "daemon.h"
#include "device.h"
#include "filetransferjob.h"
#include "protocol.h"

#include <KLocalizedString>

using namespace std::chrono_literals;

namespace {

constexpr std::chrono::milliseconds ProgressInterval = 250ms;
constexpr std::chrono::milliseconds SpeedInterval = 1s;

} // namespace

CompositeFileTransferJob::CompositeFileTransferJob(const QString &deviceId)
    : m_deviceId(deviceId)
{
    setCapabilities(Killable);
}

void CompositeFileTransferJob::start()
{
    m_running = true;
    scheduleNextSubJob();
}

bool CompositeFileTransferJob::addSubjob(KJob *job)
{
    const auto *transfer = qobject_cast<FileTransferJob *>(job);
    if (!transfer) {
        qCDebug(coreLoggingCategory) << "CompositeFileTransferJob::addSubjob() - you can only add "
                                        "FileTransferJob's, ignoring";
        return false;
    }

    const NetworkPacket *np = transfer->networkPacket();
    if (np->hasBodyValue(ShareKey::TotalPayloadSize))
        setTotalAmount(Bytes, np->bodyValue<quint64>(ShareKey::TotalPayloadSize));
    if (np->hasBodyValue(ShareKey::NumberOfFiles)) {
        m_totalJobs = np->bodyValue<int>(ShareKey::NumberOfFiles);
        setTotalAmount(Files, m_totalJobs);
    }

    // The attempt is queued, so it runs only after the base class has added the job below.
    scheduleNextSubJob();
    return KCompositeJob::addSubjob(job);
}

bool CompositeFileTransferJob::doKill()
{
    // Cleared first, so that an attempt still in the queue starts nothing.
    m_running = false;
    return !m_currentJob || m_currentJob->kill();
}

void CompositeFileTransferJob::slotProcessedAmount(KJob * /*job*/, KJob::Unit unit,
                                                   qulonglong amount)
{
    // The amount is the current file's total so far, not an increment, so it replaces the old
    // value.
    m_currentJobBytes = amount;
    const quint64 total = m_sentBytes + amount;

    if (!m_progressTimer.isValid()) {
        m_progressTimer.start();
        m_speedTimer.start();
    }
    if (m_progressTimer.hasExpired(ProgressInterval.count())) {
        setProcessedAmount(unit, total);
        m_progressTimer.start();
    }
    if (m_speedTimer.hasExpired(SpeedInterval.count())) {
        // The timer counts milliseconds: 3,000,000 bytes in 1,200 ms give 2,500,000 bytes per
        // second. More than 1,000 have passed here, so the divisor is never zero.
        emitSpeed((total - m_bytesAtLastSpeedReport) * 1000 / m_speedTimer.restart());
        m_bytesAtLastSpeedReport = total;
    }
}

void CompositeFileTransferJob::slotResult(KJob *job)
{
    m_currentJob = nullptr;
    if (job->error() != NoError)
        m_running = false;
    // On an error the base class ends this job too, so m_running is already false when listeners
    // hear of it. It also removes the transfer, which leaves only waiting ones for hasSubjobs() to
    // find.
    KCompositeJob::slotResult(job);
    if (!m_running)
        return;

    m_sentBytes += m_currentJobBytes;
    // Reported whatever the interval, so that the last bytes of a file show too.
    setProcessedAmount(Bytes, m_sentBytes);
    setProcessedAmount(Files, m_currentJobNumber);

    // Packets that do not say how many there are must not lose the files that are waiting.
    if (m_currentJobNumber >= m_totalJobs && !hasSubjobs()) {
        m_running = false;
        emitResult();
        return;
    }
    // With 3 files announced, the first result finds 1 of 3 and moves on to 2. If the second file
    // has not been added yet, nothing starts until addSubjob() brings it.
    ++m_currentJobNumber;
    startNextSubJob();
}

void CompositeFileTransferJob::startNextSubJob()
{
    if (!m_running || m_currentJob || !hasSubjobs())
        return;

    // The cast holds because addSubjob() admits no other type.
    m_currentJob = static_cast<FileTransferJob *>(subjobs().constFirst());
    m_currentJobBytes = 0;

    const Device *device = Daemon::instance()->deviceById(m_deviceId);
    Q_EMIT description(
        this, i18ncp("@title job", "Receiving file", "Receiving files", m_totalJobs),
        {i18nc("The source of a file operation", "Source"), device ? device->name() : m_deviceId},
        {i18nc("The destination of a file operation", "Destination"),
         m_currentJob->destination().toDisplayString(QUrl::PreferLocalFile)});

    connect(m_currentJob, &KJob::processedAmountChanged, this,
            &CompositeFileTransferJob::slotProcessedAmount);
    m_currentJob->start();
}

void CompositeFileTransferJob::scheduleNextSubJob()
{
    QMetaObject::invokeMethod(this, &CompositeFileTransferJob::startNextSubJob,
                              Qt::QueuedConnection);
}
