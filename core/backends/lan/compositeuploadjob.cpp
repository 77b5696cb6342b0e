#include "compositeuploadjob.h"

#include "core/corelogging.h"
#include "core/daemon.h"
#include "core/device.h"
#include "core/protocol.h"
#include "payloadlistener.h"
#include "uploadjob.h"

#include <KJobTrackerInterface>
#include <KLocalizedString>

using namespace std::chrono_literals;

namespace {

constexpr std::chrono::milliseconds ProgressInterval = 100ms;

QString fileNameOf(const UploadJob *job)
{
    return job->networkPacket().bodyValue<QString>(ShareKey::FileName);
}

} // namespace

CompositeUploadJob::CompositeUploadJob(const QString &deviceId, const QHostAddress &deviceAddress,
                                       bool displayNotification)
    : m_displayNotification(displayNotification)
    , m_listener(new PayloadListener(deviceId, this))
    , m_deviceId(deviceId)
    , m_deviceAddress(deviceAddress)
    , m_device(Daemon::instance()->deviceById(deviceId))
    , m_deviceName(m_device ? m_device->name() : deviceId)
{
    setCapabilities(Killable);
}

QString CompositeUploadJob::firstFileName() const
{
    return hasSubjobs() ? fileNameOf(static_cast<const UploadJob *>(subjobs().constFirst()))
                        : QString();
}

bool CompositeUploadJob::addSubjob(KJob *job)
{
    const auto *upload = qobject_cast<UploadJob *>(job);
    if (!upload) {
        qCDebug(coreLoggingCategory)
            << "CompositeUploadJob::addSubjob() - you can only add UploadJob's, ignoring";
        return false;
    }

    ++m_totalJobs;
    if (const qint64 size = upload->networkPacket().payloadSize(); size >= 0) {
        m_totalSize += size;
        setTotalAmount(Bytes, m_totalSize);
    }
    emitDescription(fileNameOf(m_currentJob ? m_currentJob : upload));
    setTotalAmount(Files, m_totalJobs);

    if (m_running && m_currentJob && !std::exchange(m_updatePending, true)) {
        QMetaObject::invokeMethod(this, &CompositeUploadJob::sendUpdatePacket,
                                  Qt::QueuedConnection);
    }
    if (!KCompositeJob::addSubjob(job))
        return false;
    // Once it knows what it sends, and before it starts: a share action that waits for the one
    // before it is shown as waiting.
    if (m_displayNotification && m_totalJobs == 1)
        Daemon::instance()->transferTracker()->registerJob(this);
    return true;
}

void CompositeUploadJob::start()
{
    if (m_running) {
        qCWarning(coreLoggingCategory) << "CompositeUploadJob::start() - already running";
        return;
    }
    if (!hasSubjobs()) {
        qCWarning(coreLoggingCategory)
            << "CompositeUploadJob::start() - there are no subjobs to start";
        finish();
        return;
    }
    if (!startListening()) {
        finish(UploadJob::NoPortAvailable, i18n("Couldn't find an available port"));
        return;
    }

    m_running = true;
    followDevice();

    // Queued, so that the first announcement counts every file of the same share action.
    QMetaObject::invokeMethod(this, &CompositeUploadJob::startNextSubJob, Qt::QueuedConnection);
}

void CompositeUploadJob::announceAgain(const QHostAddress &deviceAddress)
{
    m_deviceAddress = deviceAddress;
    if (!m_running || !m_awaitsPeer)
        return;

    if (announceCurrentJob())
        m_listener->offer(m_deviceAddress);
    else
        failToSend();
}

bool CompositeUploadJob::doKill()
{
    halt();
    return true;
}

void CompositeUploadJob::peerConnected(QSslSocket *socket)
{
    Q_ASSERT(m_currentJob);
    m_awaitsPeer = false;
    if (!m_transferTimer.isValid())
        m_transferTimer.start();
    m_currentJob->setSocket(socket);
    m_currentJob->start();
}

void CompositeUploadJob::slotProcessedAmount(KJob * /*job*/, KJob::Unit unit, qulonglong amount)
{
    m_currentJobBytes = amount;
    const quint64 total = m_sentBytes + amount;
    if (total != m_totalSize && m_sinceLastReport.isValid()
        && !m_sinceLastReport.hasExpired(ProgressInterval.count())) {
        return;
    }

    m_sinceLastReport.start();
    setProcessedAmount(unit, total);
    if (const qint64 elapsed = m_transferTimer.elapsed(); elapsed > 0)
        emitSpeed(total * 1000 / elapsed);
}

void CompositeUploadJob::slotResult(KJob *job)
{
    removeSubjob(job);
    m_currentJob = nullptr;
    const bool wasAnnounced = std::exchange(m_isCurrentAnnounced, false);
    if (!m_running)
        return;

    if (job->error() == UploadJob::InputError) {
        failAlone(static_cast<const UploadJob *>(job), wasAnnounced);
    } else if (job->error() != NoError) {
        finish(job->error(), job->errorText());
        return;
    } else {
        ++m_sentJobs;
    }

    m_sentBytes += m_currentJobBytes;
    if (hasSubjobs()) {
        ++m_currentJobNumber;
        // Queued, since an empty file ends at once and a thousand of them would nest.
        QMetaObject::invokeMethod(this, &CompositeUploadJob::startNextSubJob, Qt::QueuedConnection);
    } else {
        conclude();
    }
}

void CompositeUploadJob::startNextSubJob()
{
    if (!m_running)
        return;

    m_currentJob = static_cast<UploadJob *>(subjobs().constFirst());
    m_currentJobBytes = 0;
    emitDescription(fileNameOf(m_currentJob));
    connect(m_currentJob, &KJob::processedAmountChanged, this,
            &CompositeUploadJob::slotProcessedAmount);

    if (!m_currentJob->openInput())
        return;

    if (!announceCurrentJob()) {
        failToSend();
        return;
    }
    m_hasAnnounced = m_isCurrentAnnounced = true;
    if (m_currentJob->networkPacket().hasPayload()) {
        m_awaitsPeer = true;
        m_listener->offer(m_deviceAddress);
    } else {
        // The announcement is all there is to an empty file.
        m_currentJob->start();
    }
}

void CompositeUploadJob::sendUpdatePacket()
{
    m_updatePending = false;
    NetworkPacket update(PacketType::ShareRequestUpdate, totals());
    if (m_running && m_device)
        m_device->sendPacket(update);
}

bool CompositeUploadJob::startListening()
{
    m_port = m_listener->listen();
    if (m_port == 0) {
        qCWarning(coreLoggingCategory)
            << "CompositeUploadJob::startListening() - Error opening a port in range"
            << Protocol::FirstPayloadPort << "-" << Protocol::LastPayloadPort;
        return false;
    }

    qCDebug(coreLoggingCategory) << "CompositeUploadJob::startListening() - listening on port: "
                                 << m_port;
    connect(m_listener, &PayloadListener::peerConnected, this, &CompositeUploadJob::peerConnected);
    return true;
}

void CompositeUploadJob::followDevice()
{
    if (!m_device)
        return;

    const auto failUnless = [this](bool isStillThere) {
        if (!isStillThere)
            onDeviceLost();
    };
    connect(m_device, &Device::reachableChanged, this, failUnless);
    connect(m_device, &Device::trustedChanged, this, failUnless);
    connect(m_device, &QObject::destroyed, this, [this] {
        if (m_running && isComplete())
            concludeDelivered();
        else if (m_running)
            kill(EmitResult);
    });
}

void CompositeUploadJob::onDeviceLost()
{
    if (!m_running)
        return;

    // A peer may well leave the moment it has the last byte.
    if (isComplete())
        concludeDelivered();
    else
        failToSend();
}

bool CompositeUploadJob::isComplete() const
{
    return subjobs().size() == 1 && m_currentJob && m_currentJob->isDelivered();
}

/// The peer that was told of a file which never comes would wait for it.
void CompositeUploadJob::failAlone(const UploadJob *job, bool wasAnnounced)
{
    m_failures.append(job->errorText());
    if (wasAnnounced)
        return;

    ++m_withdrawnJobs;
    m_withdrawnSize += quint64(std::max<qint64>(job->networkPacket().payloadSize(), 0));
    if (m_hasAnnounced)
        sendUpdatePacket();
}

void CompositeUploadJob::conclude()
{
    if (m_failures.isEmpty())
        succeed();
    else
        finish(UploadJob::InputError);
}

/// The last file has reached the peer, although its job has not yet said so.
void CompositeUploadJob::concludeDelivered()
{
    ++m_sentJobs;
    conclude();
}

/// Says what reached the peer when there was more than one file, then why the others did not.
QString CompositeUploadJob::outcomeText(const QString &reason) const
{
    QStringList lines;
    if (m_totalJobs > 1) {
        lines.append(i18np("Sent %2 of %1 file to %3", "Sent %2 of %1 files to %3", m_totalJobs,
                           m_sentJobs, m_deviceName));
    }
    lines.append(m_failures);
    if (!reason.isEmpty())
        lines.append(reason);
    return lines.join(u'\n');
}

bool CompositeUploadJob::announceCurrentJob()
{
    NetworkPacket announcement = m_currentJob->networkPacket();
    announcement.setPayload({}, announcement.payloadSize());
    announcement.setPayloadTransferInfo({{"port", m_port}});

    QVariantMap body = announcement.body();
    body.insert(totals());
    announcement.setBody(body);

    return m_device && m_device->sendPacket(announcement);
}

QVariantMap CompositeUploadJob::totals() const
{
    return {{ShareKey::NumberOfFiles, m_totalJobs - m_withdrawnJobs},
            {ShareKey::TotalPayloadSize, qint64(m_totalSize - m_withdrawnSize)}};
}

void CompositeUploadJob::emitDescription(const QString &filename)
{
    QPair<QString, QString> progress;
    if (m_totalJobs > 1)
        progress = {i18n("Progress"),
                    i18n("Sending file %1 of %2", m_currentJobNumber, m_totalJobs)};
    Q_EMIT description(this, i18n("Sending to %1", m_deviceName), {i18n("File"), filename},
                       progress);
}

void CompositeUploadJob::succeed()
{
    Q_EMIT description(this, i18n("Sending to %1", m_deviceName), {},
                       {"Files", i18np("Sent 1 file", "Sent %1 files", m_totalJobs)});
    finish();
}

void CompositeUploadJob::failToSend()
{
    finish(UploadJob::SendingPacketFailed, i18n("Failed to send packet to %1", m_deviceName));
}

void CompositeUploadJob::finish(int error, const QString &reason)
{
    halt();
    setError(error);
    setErrorText(error == NoError ? QString() : outcomeText(reason));
    emitResult();
}

void CompositeUploadJob::halt()
{
    m_running = false;
    m_awaitsPeer = false;
    m_listener->withdraw();
    if (UploadJob *job = std::exchange(m_currentJob, nullptr))
        job->stop();
}
