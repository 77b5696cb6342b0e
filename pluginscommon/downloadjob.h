#pragma once

#include "copyjob.h"

#include <QFileInfo>

namespace Moorline {

/// A name that stays inside the folder it is put in, whoever chose it.
QString sanitizeFileName(const QString &name);

/// The first free name beside an existing file: "photo (1).jpg", "photo (2).jpg" and so on.
QFileInfo nonExistingFileInfo(const QFileInfo &existing);

/// Copies a stream into a new local file, and never into one that exists. A download that fails
/// leaves what it has received; one that is killed or deleted while it runs leaves nothing.
class DownloadJob : public CopyJob
{
    Q_OBJECT

public:
    DownloadJob(const QString &deviceId, const QSharedPointer<QIODevice> &source,
                const QString &destination, qint64 size, QObject *parent = nullptr);
    ~DownloadJob() override;

    /// Once the job has started, the path that is really used.
    QString destination() const { return m_path; }

protected:
    bool doKill() override;
    void doStart() override;

private:
    void removeFile();

    QString m_path;
    bool m_ownsFile = false;
};

} // namespace Moorline
