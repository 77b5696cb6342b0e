#pragma once

#include <KCompositeJob>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QPointer>

class Device;
class PayloadListener;
class QSslSocket;
class UploadJob;

/// Offers payloads to one peer, one after another on the same port. It has no parent and deletes
/// itself when it has ended, which it does at the latest with its device's pairing or last link.
///
/// Its error codes are those of UploadJob. A file that cannot be read fails alone: the others are
/// still sent, and the job ends with InputError and a text that names each file that was not.
class CompositeUploadJob : public KCompositeJob
{
    Q_OBJECT

public:
    /// The device is expected to fetch the payloads from its link's address. With
    /// displayNotification, the job registers with the daemon's transfer tracker as soon as it
    /// knows what it sends: with its first payload.
    CompositeUploadJob(const QString &deviceId, const QHostAddress &deviceAddress,
                       bool displayNotification);

    QString deviceId() const { return m_deviceId; }
    /// The name of the first of the files still to send.
    QString firstFileName() const;

    /// Takes an UploadJob only.
    bool addSubjob(KJob *job) override;
    void start() override;
    /// For a link that has taken a new connection: the payload on offer is announced on it again,
    /// with the same port, since the peer may never have read the announcement on the old one. The
    /// device is then expected from the new connection's address.
    void announceAgain(const QHostAddress &deviceAddress);

protected:
    bool doKill() override;

private Q_SLOTS:
    void slotProcessedAmount(KJob *job, KJob::Unit unit, qulonglong amount);
    void slotResult(KJob *job) override;
    void startNextSubJob();
    void sendUpdatePacket();

private:
    bool startListening();
    void peerConnected(QSslSocket *socket);
    void followDevice();
    void onDeviceLost();
    bool isComplete() const;
    void failAlone(const UploadJob *job, bool wasAnnounced);
    void conclude();
    void concludeDelivered();
    QString outcomeText(const QString &reason) const;
    bool announceCurrentJob();
    QVariantMap totals() const;
    void emitDescription(const QString &filename);
    void succeed();
    void failToSend();
    /// The text is the reason of the error; that of the files which failed alone is added.
    void finish(int error = NoError, const QString &reason = {});
    void halt();

    const bool m_displayNotification;
    PayloadListener *const m_listener;
    quint16 m_port = 0;
    const QString m_deviceId;
    QHostAddress m_deviceAddress;
    QPointer<Device> m_device;
    QString m_deviceName;
    bool m_running = false;
    /// The current payload is on offer, and its peer has not connected yet.
    bool m_awaitsPeer = false;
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
    quint64 m_currentJobBytes = 0;
    quint64 m_sentBytes = 0;
    quint64 m_totalSize = 0;
    UploadJob *m_currentJob = nullptr;
    QElapsedTimer m_transferTimer;
    QElapsedTimer m_sinceLastReport;
    bool m_updatePending = false;
};
