#pragma once

#include "deadline.h"

#include <KCompositeJob>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QPointer>
#include <QTimer>

#include <chrono>

class Device;
class NetworkPacket;
class PayloadListener;
class QSslSocket;
class UploadJob;

/// Offers payloads to one peer, one after another, each on a port of its own. It has no parent and
/// deletes itself when it has ended. It does not depend on the link that it came from: a payload
/// that is being sent goes on over its own connection whatever becomes of the link, and one that
/// waits to be fetched is announced again on the device's next link. It ends at the latest with its
/// device's pairing, or when the device stays away.
///
/// Its error codes are those of UploadJob. A file that cannot be read fails alone: the others are
/// still sent, and the job ends with InputError and a text that names each file that was not.
class CompositeUploadJob : public KCompositeJob
{
    Q_OBJECT

public:
    enum class Kind {
        /// The files of a share action. The job registers with the daemon's transfer tracker as
        /// soon as it knows what it sends, with its first payload, waits for a free port when
        /// every one is taken, and runs after the share action before it.
        SharedFiles,
        /// What comes with another packet, such as a notification's icon. It is not shown, and
        /// without a free port the packet goes without it.
        Attachment,
    };

    /// A peer may ask its user before it fetches a shared file, and the user may be away from it
    /// for a while; beyond this, the share and those queued behind it would wait for good.
    static constexpr std::chrono::seconds ShareFetchLimit{120};
    /// A peer that wants an attachment fetches it as soon as the packet arrives. One that does not
    /// must not hold a port for long: there are only 26, and every upload to any device needs one.
    static constexpr std::chrono::seconds AttachmentFetchLimit{10};
    /// A device that changes its network, or its link, is back within a second or two.
    static constexpr std::chrono::seconds DeviceReturnGrace{10};
    /// Ports are also taken by uploads to other devices and by other programs, which tell no one
    /// when they give them back.
    static constexpr std::chrono::milliseconds PortRetryInterval{500};

    /// The device is expected to fetch the payloads from its link's address.
    CompositeUploadJob(const QString &deviceId, const QHostAddress &deviceAddress, Kind kind);
    ~CompositeUploadJob() override;

    QString deviceId() const { return m_deviceId; }
    /// The name of the first of the files still to send.
    QString firstFileName() const;

    /// Takes an UploadJob only.
    bool addSubjob(KJob *job) override;
    void start() override;
    /// Starts once the device's previous share action has ended, or at once when there is none.
    void startInTurn();

    /// For a device with a new connection, once its link has been added to the device: the payload
    /// on offer is announced on it again, with the same port, since the peer may never have read
    /// the announcement on the old one. The device is then expected from the new address.
    static void deviceConnected(const QString &deviceId, const QHostAddress &deviceAddress);

protected:
    bool doKill() override;

private Q_SLOTS:
    void slotProcessedAmount(KJob *job, KJob::Unit unit, qulonglong amount);
    void slotResult(KJob *job) override;
    void startNextSubJob();
    void sendUpdatePacket();

private:
    void announceAgain(const QHostAddress &deviceAddress);
    void offerCurrentJob();
    std::chrono::milliseconds fetchLimit() const;
    void announceOffer();
    void announceEmpty();
    void onPacketSent(const QString &packetId);
    void onPacketNotSent(const NetworkPacket &np);
    void sendWithoutPayload();
    void peerConnected(QSslSocket *socket);
    void followDevice();
    void onDeviceAway();
    void awaitReturn();
    void onDeviceDestroyed();
    void failAlone(const UploadJob *job, bool wasAnnounced);
    void conclude();
    QString outcomeText(const QString &reason) const;
    bool announceCurrentJob();
    QVariantMap totals() const;
    void emitDescription(const QString &filename);
    void succeed();
    void failToSend();
    void failUnpaired();
    void failNotFetched();
    void failNoPort();
    void failAway();
    bool isDeviceAway() const;
    static QString wentAwayReason();
    void countSizeFound(qint64 sizeBefore);
    /// The text is the reason of the error; that of the files which failed alone is added.
    void finish(int error = NoError, const QString &reason = {});
    void halt();

    const Kind m_kind;
    PayloadListener *const m_listener;
    quint16 m_port = 0;
    const QString m_deviceId;
    QHostAddress m_deviceAddress;
    QPointer<Device> m_device;
    const bool m_knewDevice;
    QString m_deviceName;
    /// For the error text of a single file, which has left the sub-jobs by then.
    QString m_firstFileName;
    bool m_running = false;
    /// The current payload has a port, and its peer has not connected yet.
    bool m_awaitsPeer = false;
    /// Since the first attempt to get a port for the current payload. It stands still while the
    /// payload waits only for a port's quarantine to end.
    Deadline m_fetchDeadline;
    /// For a share while every port is taken.
    QTimer m_portRetry;
    bool m_waitsForPort = false;
    /// Valid while the device is away.
    QElapsedTimer m_awaySince;
    Deadline m_returnDeadline;
    int m_currentJobNumber = 1;
    int m_totalJobs = 0;
    int m_sentJobs = 0;
    /// Files that failed before they were announced, which the peer is no longer to expect.
    int m_withdrawnJobs = 0;
    quint64 m_withdrawnSize = 0;
    /// Why each file that failed alone was not sent.
    QStringList m_failures;
    bool m_hasAnnounced = false;
    bool m_isCurrentAnnounced = false;
    /// Of the last announcement that the device took.
    QString m_announcementId;
    /// An empty file is sent once its announcement has left; until then it may be lost with the
    /// link, and is announced again on the next.
    bool m_awaitsEmptyAnnounced = false;
    quint64 m_currentJobBytes = 0;
    quint64 m_sentBytes = 0;
    quint64 m_totalSize = 0;
    UploadJob *m_currentJob = nullptr;
    QElapsedTimer m_transferTimer;
    QElapsedTimer m_sinceLastReport;
    bool m_updatePending = false;
};
