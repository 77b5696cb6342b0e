#include "downloadjob.h"

#include <KLocalizedString>
#include <QDir>
#include <QLoggingCategory>

#include <utility>

namespace Moorline {

namespace {

Q_LOGGING_CATEGORY(lcDownload, "moorline.share.downloadjob")

/// A link that points nowhere does not "exist", but its name is not free either.
bool isTaken(const QFileInfo &file)
{
    return file.exists() || file.isSymLink();
}

} // namespace

QString sanitizeFileName(const QString &name)
{
    const QString plain = name.trimmed().remove(u'/').remove(QChar::Null);
    return plain.isEmpty() || plain == "." || plain == ".." ? QStringLiteral("_") : plain;
}

QFileInfo nonExistingFileInfo(const QFileInfo &existing)
{
    const QString name = existing.fileName();
    const int point = name.indexOf(u'.');
    const int baseLength = point > 0 ? point : name.size();

    for (int n = 1;; ++n) {
        const QFileInfo candidate(
            existing.dir(),
            QStringLiteral("%1 (%2)%3")
                .arg(name.left(baseLength), QString::number(n), name.mid(baseLength)));
        if (!isTaken(candidate))
            return candidate;
    }
}

DownloadJob::DownloadJob(const QString &deviceId, const QSharedPointer<QIODevice> &source,
                         const QString &destination, qint64 size, QObject *parent)
    : CopyJob(deviceId, source, {}, size, parent)
    , m_path(destination)
{
}

DownloadJob::~DownloadJob()
{
    if (!isFinished())
        removeFile();
}

bool DownloadJob::doKill()
{
    CopyJob::doKill();
    removeFile();
    return true;
}

void DownloadJob::doStart()
{
    const QFileInfo wanted(m_path);
    if (!wanted.dir().mkpath(".")) {
        qCWarning(lcDownload) << "Cannot create destination folder for file download" << m_path;
        end(i18n("Cannot create destination folder"));
        return;
    }

    if (isTaken(wanted)) {
        m_path = nonExistingFileInfo(wanted).filePath();
        qCInfo(lcDownload) << "Changed to non-existing destination" << m_path;
    }

    const auto file = QSharedPointer<QFile>::create(m_path);
    if (!file->open(QIODevice::WriteOnly | QIODevice::NewOnly | QIODevice::Unbuffered)) {
        end(i18n("Could not open file `%1`: %2", m_path, file->errorString()));
        return;
    }

    m_ownsFile = true;
    setDestination(file);
    Q_EMIT description(this, i18n("Receiving"));
    CopyJob::doStart();
}

void DownloadJob::removeFile()
{
    if (std::exchange(m_ownsFile, false))
        QFile::remove(m_path);
}

} // namespace Moorline
