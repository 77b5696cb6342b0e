#include "jobinfo.h"

#include "core/backends/lan/compositeuploadjob.h"
#include "pluginscommon/downloadjob.h"

#include <KLocalizedString>
#include <QLoggingCategory>

namespace Moorline {

namespace {

Q_LOGGING_CATEGORY(lcJobs, "moorline.jobmanager")

QUrl makeTarget(const QString &scheme, const QString &path = {})
{
    QUrl url;
    url.setScheme(scheme);
    url.setPath(path, QUrl::DecodedMode);
    return url;
}

} // namespace

JobInfo::JobInfo(KJob *job, QObject *parent)
    : QObject(parent)
    , m_job(job)
{
    if (const auto *download = qobject_cast<DownloadJob *>(job)) {
        setTarget(makeTarget(DownloadScheme, download->destination()));
        m_deviceId = download->deviceId();
    } else if (const auto *upload = qobject_cast<CompositeUploadJob *>(job)) {
        setTarget(makeTarget(UploadScheme, u'/' + upload->firstFileName()));
        m_deviceId = upload->deviceId();
    }
    takeAmountsSoFar();

    connect(job, &KJob::description, this, &JobInfo::onDescription);
    connect(job, &KJob::finished, this, &JobInfo::onFinished);
    connect(job, &KJob::processedAmountChanged, this, &JobInfo::onProcessedAmount);
    connect(job, &KJob::totalAmountChanged, this, &JobInfo::onTotalAmount);
}

/// A job may have set its amounts before it was registered, when no record heard it.
void JobInfo::takeAmountsSoFar()
{
    // A job's amounts start at 0, so a total of 0 cannot be told from none. A job that counts its
    // files has given its bytes too, even when there are none.
    const qulonglong totalBytes = m_job->totalAmount(KJob::Bytes);
    const qulonglong totalFiles = m_job->totalAmount(KJob::Files);
    if (totalBytes == 0 && totalFiles == 0)
        return;

    m_totalBytes = qlonglong(totalBytes);
    m_processedBytes = qlonglong(m_job->processedAmount(KJob::Bytes));
    if (totalFiles > 0) {
        m_totalFiles = qlonglong(totalFiles);
        m_processedFiles = qlonglong(m_job->processedAmount(KJob::Files));
    }
}

void JobInfo::setTarget(const QUrl &target)
{
    if (m_target == target)
        return;
    m_target = target;
    Q_EMIT targetChanged();
}

double JobInfo::progress() const
{
    if (m_totalBytes < 0)
        return -1.0;
    return m_totalBytes == 0 ? 1.0 : double(m_processedBytes) / double(m_totalBytes);
}

void JobInfo::cancel()
{
    if (m_job)
        m_job->kill(KJob::Quietly);
}

void JobInfo::onFinished()
{
    const int error = m_job->error();
    m_state = error == KJob::KilledJobError ? QString(Canceled) : QString(Finished);

    // A download chooses its final name only when it is whole, and a failed one keeps its partial
    // file. A killed one leaves nothing, and is known by the name it was to have.
    const auto *download = qobject_cast<DownloadJob *>(m_job);
    if (download && error != KJob::KilledJobError)
        setTarget(makeTarget(DownloadScheme, download->destination()));

    if (error != KJob::NoError) {
        qCDebug(lcJobs) << "Error" << error << m_job->errorText() << m_job->errorString();
        // i18n: %1 is the number of the error, for whoever wants to look it up.
        m_errorString =
            m_job->errorText().isEmpty()
                ? i18n("The transfer ended without saying why (error %1)", QString::number(error))
                : m_job->errorText();
    }
    Q_EMIT stateChanged();
}

// The fields are the job's own to show; a record keeps only what the notifications use.
void JobInfo::onDescription(KJob * /*job*/, const QString &title,
                            const QPair<QString, QString> & /*field1*/,
                            const QPair<QString, QString> & /*field2*/)
{
    if (m_title == title)
        return;
    m_title = title;
    Q_EMIT titleChanged();
}

void JobInfo::onTotalAmount(KJob * /*job*/, KJob::Unit unit, qulonglong amount)
{
    if (unit == KJob::Bytes) {
        m_totalBytes = qlonglong(amount);
        Q_EMIT totalBytesChanged();
    } else if (unit == KJob::Files) {
        m_totalFiles = qlonglong(amount);
        Q_EMIT totalFilesChanged();
    }
}

void JobInfo::onProcessedAmount(KJob * /*job*/, KJob::Unit unit, qulonglong amount)
{
    if (unit == KJob::Bytes) {
        m_processedBytes = qlonglong(amount);
        Q_EMIT processedBytesChanged();
    } else if (unit == KJob::Files) {
        m_processedFiles = qlonglong(amount);
        Q_EMIT processedFilesChanged();
    }
}

} // namespace Moorline
