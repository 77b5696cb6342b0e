#pragma once

#include <KCompositeJob>
#include <QElapsedTimer>

class FileTransferJob;

/// Runs the FileTransferJobs of one share action in turn, with their progress combined. It waits
/// for as many as the packets announce, and deletes itself when it has ended.
class CompositeFileTransferJob : public KCompositeJob
{
    Q_OBJECT

public:
    explicit CompositeFileTransferJob(const QString &deviceId);

    void start() override;
    bool isRunning() const { return m_running; }
    /// Takes a FileTransferJob only.
    bool addSubjob(KJob *job) override;

protected:
    bool doKill() override;

private Q_SLOTS:
    void slotProcessedAmount(KJob *job, KJob::Unit unit, qulonglong amount);
    void slotResult(KJob *job) override;
    void startNextSubJob();

private:
    void scheduleNextSubJob();

    const QString m_deviceId;
    bool m_running = false;
    int m_currentJobNumber = 1;
    int m_totalJobs = 0;
    quint64 m_currentJobBytes = 0;
    quint64 m_sentBytes = 0;
    FileTransferJob *m_currentJob = nullptr;
    QElapsedTimer m_progressTimer;
    QElapsedTimer m_speedTimer;
    quint64 m_bytesAtLastSpeedReport = 0;
};
