#pragma once

#include <KJob>
#include <QPointer>

/// Records how a job ends, which cannot be asked of the job since it then deletes itself.
class JobSpy : public QObject
{
    Q_OBJECT

public:
    explicit JobSpy(KJob *job);

    /// Waits until the job is gone, and returns the error code of every end that it reported.
    QList<int> awaitEnds() const;

    KJob *job() const { return m_job; }
    bool hasEnded() const { return !m_errors.isEmpty(); }
    QString errorText() const { return m_errorText; }
    qint64 processedBytes() const { return m_processedBytes; }

private:
    const QPointer<KJob> m_job;
    QList<int> m_errors;
    QString m_errorText;
    qint64 m_processedBytes = 0;
};
