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

/// Every job that has not been deleted, so that a device's new link reaches the jobs that wait for
/// it, whichever link they came from.
QList<CompositeUploadJob *> &liveJobs()
{
    static QList<CompositeUploadJob *> jobs;
    return jobs;
}

/// For each device, the share action after which the next one starts. It outlives links, so that a
/// share made after a reconnection still waits for those made before.
QHash<QString, QPointer<CompositeUploadJob>> &lastShareActions()
{
    static QHash<QString, QPointer<CompositeUploadJob>> jobs;
    return jobs;
}

} // namespace

CompositeUploadJob::CompositeUploadJob(const QString &deviceId, const QHostAddress &deviceAddress,
                                       Kind kind)
    : m_kind(kind)
    , m_listener(new PayloadListener(
          deviceId,
          kind == Kind::Attachment ? PortBook::Use::Attachment : PortBook::Use::SharedFile, this))
    , m_deviceId(deviceId)
    , m_deviceAddress(deviceAddress)
    , m_device(Daemon::instance()->deviceById(deviceId))
    , m_knewDevice(m_device)
    , m_deviceName(m_device ? m_device->name() : deviceId)
{
    setCapabilities(Killable);
    liveJobs().append(this);

    connect(&m_fetchDeadline, &Deadline::reached, this, &CompositeUploadJob::failNotFetched);
    m_portRetry.setSingleShot(true);
    m_portRetry.setTimerType(Qt::PreciseTimer);
    m_portRetry.setInterval(PortRetryInterval);
    connect(&m_portRetry, &QTimer::timeout, this, &CompositeUploadJob::offerCurrentJob);
    connect(&m_returnDeadline, &Deadline::reached, this, &CompositeUploadJob::failAway);

    connect(m_listener, &PayloadListener::peerConnected, this, &CompositeUploadJob::peerConnected);
    followDevice();
}

CompositeUploadJob::~CompositeUploadJob()
{
    liveJobs().removeOne(this);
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

    if (++m_totalJobs == 1)
        m_firstFileName = fileNameOf(upload);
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
    if (m_kind == Kind::SharedFiles && m_totalJobs == 1)
        Daemon::instance()->transferTracker()->registerJob(this);
    return true;
}

void CompositeUploadJob::start()
{
    // A share action that was killed while it waited for the one before it.
    if (isFinished())
        return;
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
    // A device goes only with the daemon, which takes every transfer with it.
    if (m_knewDevice && !m_device) {
        kill(EmitResult);
        return;
    }
    if (!m_device) {
        failToSend();
        return;
    }
    if (!m_device->isTrusted()) {
        failUnpaired();
        return;
    }

    m_running = true;
    // Queued, so that the first announcement counts every file of the same share action.
    QMetaObject::invokeMethod(this, &CompositeUploadJob::startNextSubJob, Qt::QueuedConnection);
}

void CompositeUploadJob::startInTurn()
{
    QPointer<CompositeUploadJob> &last = lastShareActions()[m_deviceId];
    if (last && !last->isFinished())
        connect(last, &KJob::finished, this, &CompositeUploadJob::start);
    else
        start();

    // A finished job lingers until it is deleted, and must not hold up the next one.
    last = this;
    connect(this, &KJob::finished, this, [this] {
        const auto found = lastShareActions().constFind(m_deviceId);
        if (found != lastShareActions().cend() && *found == this)
            lastShareActions().erase(found);
    });
}

void CompositeUploadJob::deviceConnected(const QString &deviceId, const QHostAddress &deviceAddress)
{
    // A job that ends here leaves the list only when it is deleted, later.
    const QList<CompositeUploadJob *> jobs = liveJobs();
    for (CompositeUploadJob *job : jobs) {
        if (job->m_deviceId == deviceId)
            job->announceAgain(deviceAddress);
    }
}

void CompositeUploadJob::announceAgain(const QHostAddress &deviceAddress)
{
    m_deviceAddress = deviceAddress;
    m_awaySince.invalidate();
    m_returnDeadline.stop();
    if (!m_running || !m_currentJob)
        return;

    if (m_awaitsPeer)
        announceOffer();
    else if (!m_isCurrentAnnounced && !m_currentJob->networkPacket().hasPayload())
        announceEmpty();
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
    m_fetchDeadline.stop();
    m_returnDeadline.stop();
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
    m_listener->transferEnded(job->error() == NoError);
    removeSubjob(job);
    m_currentJob = nullptr;
    const bool wasAnnounced = std::exchange(m_isCurrentAnnounced, false);
    if (!m_running)
        return;

    if (job->error() == UploadJob::InputError) {
        failAlone(static_cast<const UploadJob *>(job), wasAnnounced);
    } else if (job->error() != NoError) {
        // However the connection ended, the user can act only on the device having left.
        if (isDeviceAway())
            finish(UploadJob::DeviceAway, wentAwayReason());
        else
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

    const qint64 sizeAnnounced = m_currentJob->networkPacket().payloadSize();
    if (!m_currentJob->openInput())
        return;
    countSizeFound(sizeAnnounced);
    if (m_currentJob->networkPacket().hasPayload())
        offerCurrentJob();
    else
        announceEmpty();
}

/// A file whose size read as 0 may have turned out to hold bytes once it was opened.
void CompositeUploadJob::countSizeFound(qint64 sizeBefore)
{
    const qint64 size = m_currentJob->networkPacket().payloadSize();
    if (sizeBefore != 0 || size <= 0)
        return;
    m_totalSize += quint64(size);
    setTotalAmount(Bytes, m_totalSize);
}

/// A port of its own, so that no fetch that was meant for an earlier payload can take this one.
void CompositeUploadJob::offerCurrentJob()
{
    if (!m_running)
        return;

    // The limit counts from the first attempt, so that a share that never gets a port ends too.
    if (!m_waitsForPort)
        m_fetchDeadline.start(fetchLimit());
    m_port = m_listener->listen();
    if (m_port == 0) {
        if (m_kind == Kind::Attachment) {
            sendWithoutPayload();
            return;
        }
        if (!std::exchange(m_waitsForPort, true)) {
            qCWarning(coreLoggingCategory)
                << "Every payload port from" << Protocol::FirstPayloadPort << "to"
                << Protocol::LastPayloadPort << "is taken; the upload to" << m_deviceId
                << "waits for one";
        }
        // A quarantine delays a share and never fails it: a port that it is sure to have once the
        // quarantine has ended does not count as wanting.
        if (m_listener->isPortInQuarantineAlone())
            m_fetchDeadline.pause();
        else
            m_fetchDeadline.resume();
        m_portRetry.start();
        return;
    }
    m_fetchDeadline.resume();

    qCDebug(coreLoggingCategory) << "Offering a payload to" << m_deviceId << "on port" << m_port;
    m_waitsForPort = false;
    m_awaitsPeer = true;
    announceOffer();
}

std::chrono::milliseconds CompositeUploadJob::fetchLimit() const
{
    return m_kind == Kind::SharedFiles ? ShareFetchLimit : AttachmentFetchLimit;
}

void CompositeUploadJob::announceOffer()
{
    if (!announceCurrentJob()) {
        awaitReturn();
        return;
    }
    m_hasAnnounced = m_isCurrentAnnounced = true;
    m_listener->offer(m_deviceAddress);
}

/// The announcement is all there is to an empty file.
void CompositeUploadJob::announceEmpty()
{
    // Before it is sent, since a link may send it at once.
    const bool hadAnnounced = std::exchange(m_hasAnnounced, true);
    m_isCurrentAnnounced = m_awaitsEmptyAnnounced = true;
    if (!announceCurrentJob()) {
        m_hasAnnounced = hadAnnounced;
        m_isCurrentAnnounced = m_awaitsEmptyAnnounced = false;
        awaitReturn();
    }
}

void CompositeUploadJob::onPacketSent(const QString &packetId)
{
    if (!m_running || !m_awaitsEmptyAnnounced || packetId != m_announcementId)
        return;
    m_awaitsEmptyAnnounced = false;
    m_currentJob->start();
}

void CompositeUploadJob::onPacketNotSent(const NetworkPacket &np)
{
    if (!m_running || !m_awaitsEmptyAnnounced || np.id() != m_announcementId)
        return;
    m_awaitsEmptyAnnounced = m_isCurrentAnnounced = false;
    awaitReturn();
}

/// The packet matters more than what comes with it, and a peer that left its attachments unfetched
/// would otherwise have it lose every packet after.
void CompositeUploadJob::sendWithoutPayload()
{
    NetworkPacket np = m_currentJob->networkPacket();
    qCInfo(coreLoggingCategory) << "Every payload port is taken; sending" << np.type() << "to"
                                << m_deviceId << "without its payload";
    np.setPayload({}, 0);
    if (m_device && m_device->sendPacket(np))
        finish();
    else
        failToSend();
}

void CompositeUploadJob::sendUpdatePacket()
{
    m_updatePending = false;
    NetworkPacket update(PacketType::ShareRequestUpdate, totals());
    if (m_running && m_device)
        m_device->sendPacket(update);
}

void CompositeUploadJob::followDevice()
{
    if (!m_device)
        return;

    connect(m_device, &Device::reachableChanged, this, [this](bool isReachable) {
        if (!isReachable)
            onDeviceAway();
    });
    connect(m_device, &Device::trustedChanged, this, [this](bool isTrusted) {
        if (!isTrusted && m_running)
            failUnpaired();
    });
    connect(m_device, &QObject::destroyed, this, &CompositeUploadJob::onDeviceDestroyed);
    connect(m_device, &Device::packetSent, this, &CompositeUploadJob::onPacketSent);
    connect(m_device, &Device::packetNotSent, this, &CompositeUploadJob::onPacketNotSent);
}

/// A payload under way goes on over its own connection, whatever becomes of the link.
void CompositeUploadJob::onDeviceAway()
{
    if (!m_awaySince.isValid())
        m_awaySince.start();
    if (m_running && m_awaitsPeer)
        awaitReturn();
}

/// The device may have read the announcement before it left, and may still fetch meanwhile.
void CompositeUploadJob::awaitReturn()
{
    if (!m_awaySince.isValid())
        m_awaySince.start();
    const auto left = DeviceReturnGrace - std::chrono::milliseconds(m_awaySince.elapsed());
    if (left <= 0ms)
        failAway();
    else if (!m_returnDeadline.isActive())
        m_returnDeadline.start(left);
}

void CompositeUploadJob::onDeviceDestroyed()
{
    if (!isFinished())
        kill(EmitResult);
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

/// Names the transfer that failed, since several may fail at once: the file, or what reached the
/// peer of several, and the device. Then why the files that did not reach it did not.
QString CompositeUploadJob::outcomeText(const QString &reason) const
{
    QStringList reasons = m_failures;
    if (!reason.isEmpty())
        reasons.append(reason);
    const QString why = reasons.join(u'\n');

    if (m_totalJobs > 1 && m_sentJobs > 0) {
        return i18np("Sent %2 of %1 file to %3", "Sent %2 of %1 files to %3", m_totalJobs,
                     m_sentJobs, m_deviceName)
             + u'\n' + why;
    }
    if (m_totalJobs > 1) {
        return i18np("Could not send %1 file to %2: %3", "Could not send %1 files to %2: %3",
                     m_totalJobs, m_deviceName, why);
    }
    // i18n: %1 is the file, %2 the device that was to receive it, and %3 why it did not.
    return i18n("Could not send %1 to %2: %3", m_firstFileName, m_deviceName, why);
}

bool CompositeUploadJob::announceCurrentJob()
{
    NetworkPacket announcement = m_currentJob->networkPacket();
    announcement.setPayload({}, announcement.payloadSize());
    announcement.setPayloadTransferInfo({{"port", m_port}});

    QVariantMap body = announcement.body();
    body.insert(totals());
    announcement.setBody(body);

    m_announcementId = announcement.id();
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

/// Nothing more may go to a device once its pairing has ended.
void CompositeUploadJob::failUnpaired()
{
    finish(UploadJob::SendingPacketFailed,
           i18n("The pairing with %1 was ended before the file was sent", m_deviceName));
}

void CompositeUploadJob::failNotFetched()
{
    if (!m_running || !(m_waitsForPort || m_awaitsPeer))
        return;
    // Whatever else kept the file, the user can act only on the device having left.
    if (isDeviceAway()) {
        qCWarning(coreLoggingCategory)
            << m_deviceId << "was away at the end of the limit of an upload to it";
        finish(UploadJob::DeviceAway, wentAwayReason());
        return;
    }
    if (m_waitsForPort) {
        failNoPort();
        return;
    }
    const auto limit = fetchLimit();
    const auto seconds = int(std::chrono::duration_cast<std::chrono::seconds>(limit).count());
    qCWarning(coreLoggingCategory) << m_deviceId << "did not fetch the payload on port" << m_port
                                   << "within" << limit.count() << "ms";
    finish(UploadJob::NotFetched,
           i18np("The device did not fetch the file within %1 second",
                 "The device did not fetch the file within %1 seconds", seconds));
}

void CompositeUploadJob::failNoPort()
{
    qCWarning(coreLoggingCategory) << "No payload port came free for the upload to" << m_deviceId
                                   << "within" << ShareFetchLimit.count() << "s";
    finish(UploadJob::NoPortAvailable,
           i18np("No network port was free to send the file within %1 second",
                 "No network port was free to send the file within %1 seconds",
                 int(ShareFetchLimit.count())));
}

void CompositeUploadJob::failAway()
{
    if (!m_running)
        return;
    qCWarning(coreLoggingCategory) << m_deviceId << "stayed away for" << DeviceReturnGrace.count()
                                   << "s with an upload waiting";
    finish(UploadJob::DeviceAway, wentAwayReason());
}

bool CompositeUploadJob::isDeviceAway() const
{
    return !m_device || !m_device->isReachable();
}

QString CompositeUploadJob::wentAwayReason()
{
    return i18n("The device went away before the file was sent");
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
    m_awaitsEmptyAnnounced = false;
    m_fetchDeadline.stop();
    m_portRetry.stop();
    m_returnDeadline.stop();
    m_listener->withdraw();
    if (UploadJob *job = std::exchange(m_currentJob, nullptr))
        job->stop();
}
