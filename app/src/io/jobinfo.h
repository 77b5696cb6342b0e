#pragma once

#include <KJob>
#include <QPointer>
#include <QUrl>

namespace Moorline {

/// What is known of one transfer job, also after the job is gone. A child of the JobManager.
class JobInfo : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString title READ title NOTIFY titleChanged)
    Q_PROPERTY(QUrl target READ target NOTIFY targetChanged)
    Q_PROPERTY(QString deviceId READ deviceId CONSTANT)
    Q_PROPERTY(qlonglong totalBytes READ totalBytes NOTIFY totalBytesChanged)
    Q_PROPERTY(qlonglong processedBytes READ processedBytes NOTIFY processedBytesChanged)
    Q_PROPERTY(qlonglong totalFiles READ totalFiles NOTIFY totalFilesChanged)
    Q_PROPERTY(qlonglong processedFiles READ processedFiles NOTIFY processedFilesChanged)
    Q_PROPERTY(QString state READ state NOTIFY stateChanged)
    Q_PROPERTY(QString errorString READ errorString NOTIFY stateChanged)

public:
    static constexpr char Running[] = "running";
    /// With or without an error.
    static constexpr char Finished[] = "finished";
    static constexpr char Canceled[] = "canceled";

    static constexpr char DownloadScheme[] = "local";
    static constexpr char UploadScheme[] = "remote";

    JobInfo(KJob *job, QObject *parent);

    KJob *job() const { return m_job; }
    QString title() const { return m_title; }
    /// Its scheme tells the direction. Its file name is that of the download, or of the first file
    /// that an upload sends. A download's path is the one that was asked for, and once the download
    /// has ended, that of the file as it was stored.
    QUrl target() const { return m_target; }
    void setTarget(const QUrl &target);
    QString deviceId() const { return m_deviceId; }
    QString state() const { return m_state; }
    QString errorString() const { return m_errorString; }

    /// The totals are -1 until the job reports them.
    qlonglong totalBytes() const { return m_totalBytes; }
    qlonglong processedBytes() const { return m_processedBytes; }
    qlonglong totalFiles() const { return m_totalFiles; }
    qlonglong processedFiles() const { return m_processedFiles; }
    /// The fraction of the bytes that is done, or -1 while their total is not known.
    double progress() const;

    void cancel();

Q_SIGNALS:
    void titleChanged();
    void targetChanged();
    void totalBytesChanged();
    void processedBytesChanged();
    void totalFilesChanged();
    void processedFilesChanged();
    void stateChanged();

private Q_SLOTS:
    void onFinished();
    void onDescription(KJob *job, const QString &title, const QPair<QString, QString> &field1,
                       const QPair<QString, QString> &field2);
    void onTotalAmount(KJob *job, KJob::Unit unit, qulonglong amount);
    void onProcessedAmount(KJob *job, KJob::Unit unit, qulonglong amount);

private:
    void takeAmountsSoFar();

    QPointer<KJob> m_job;
    QString m_state = Running;
    QString m_deviceId;
    QUrl m_target;
    QString m_errorString;
    qlonglong m_totalBytes = -1;
    qlonglong m_processedBytes = 0;
    qlonglong m_totalFiles = -1;
    qlonglong m_processedFiles = 0;
    QString m_title;
};

} // namespace Moorline
