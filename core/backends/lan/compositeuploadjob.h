#pragma once

#include <KCompositeJob>
#include <QElapsedTimer>
#include <QPointer>

class Device;
class PayloadListener;
class QSslSocket;
class UploadJob;

/// Offers payloads to one peer, one after another on the same port. It has no parent and deletes
/// itself when it has ended, which it does at the latest with its device's pairing or last link.
///
/// Its error codes are those of UploadJob.
class CompositeUploadJob : public KCompositeJob
{
    Q_OBJECT

public:
    /// With displayNotification, the job registers with the daemon's transfer tracker.
    CompositeUploadJob(const QString &deviceId, bool displayNotification);

    QString deviceId() const { return m_deviceId; }
    /// Whether the job has started and not ended, so that more payloads can join it.
    bool isBusy() const { return m_running; }

    /// Takes an UploadJob only.
    bool addSubjob(KJob *job) override;
    void start() override;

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
    bool announceCurrentJob();
    QVariantMap totals() const;
    void emitDescription(const QString &filename);
    void succeed();
    void failToSend();
    void finish(int error = NoError, const QString &text = {});
    void halt();

    PayloadListener *const m_listener;
    quint16 m_port = 0;
    const QString m_deviceId;
    QPointer<Device> m_device;
    QString m_deviceName;
    bool m_running = false;
    int m_currentJobNumber = 1;
    int m_totalJobs = 0;
    quint64 m_currentJobBytes = 0;
    quint64 m_sentBytes = 0;
    quint64 m_totalSize = 0;
    UploadJob *m_currentJob = nullptr;
    QElapsedTimer m_transferTimer;
    QElapsedTimer m_sinceLastReport;
    bool m_updatePending = false;
};
