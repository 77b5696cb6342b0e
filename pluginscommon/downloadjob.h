#pragma once

#include "copyjob.h"

#include <QFileInfo>
#include <QPointer>
#include <QTimer>

class Device;

namespace Moorline {

/// A name that stays inside the folder it is put in, whoever chose it.
QString sanitizeFileName(const QString &name);

/// The name that stands in for a taken one: "photo (2).jpg" for the number 2, and the name itself
/// for 0. Trying the numbers in turn gives "photo (1).jpg", "photo (2).jpg" and so on. A numbered
/// name always fits the file system's limit: the stem loses whole characters from its end, and the
/// extension is kept.
QFileInfo numberedFileInfo(const QFileInfo &file, int number);

/// Copies a stream into a new local file, and never into one that exists. The file is written
/// under a name that says it is partial, and takes the name it was asked for, or the first free
/// one beside it, only once it is whole. So whatever ends the process leaves no cut file under a
/// name that looks whole. The partial file is made only once the stream has given its first bytes,
/// so a fetch that brings nothing leaves nothing. A download that fails keeps what has arrived;
/// one that is killed or deleted while it runs leaves nothing.
///
/// Its error text names the file and its sender beside the reason, since several may fail at once.
/// A file announced larger than the free space of its storage is refused before anything is
/// fetched, and the partial file of one that met a full storage is told as holding space.
///
/// Every download ends by itself: a sender that does not set up its encrypted connection in time,
/// or falls silent before the file is whole, fails it.
class DownloadJob : public CopyJob
{
    Q_OBJECT

public:
    /// What the name of a file that is still being received ends in.
    static constexpr char PartialSuffix[] = ".part";

    DownloadJob(const QString &deviceId, const QSharedPointer<QIODevice> &source,
                const QString &destination, qint64 size, QObject *parent = nullptr);
    ~DownloadJob() override;

    /// The file as it stands: the one asked for until the job has opened its own, then the partial
    /// file, and once the download is whole, the file under its final name.
    QString destination() const { return m_path; }

    /// Follows the device that sends the file. The download fails when the device's pairing ends,
    /// since nothing more of it may be taken in after that. While the device has no link, a sender
    /// that falls silent is told as gone.
    void followSender(const Device *sender);

    /// Keeps the stream of the same file announced again while it arrives, as a sender does on
    /// its new link after the old one dropped. A sender serves one fetch of an offer at a time, so
    /// once the repetition brings bytes, the first fetch has been given up, and the file is taken
    /// anew from there. Until then, and if it never does, nothing of it is used or told.
    void takeRepetition(const QSharedPointer<QIODevice> &source);

protected:
    bool doKill() override;
    void doStart() override;
    QString commit() override;
    QString concludeFailure(const QString &reason) override;

private:
    void awaitFirstBytes();
    void switchToRepetition();
    void beginWriting();
    QSharedPointer<QFile> createPartialFile();
    void removeFile();
    void startLimits();
    void noteProgress(KJob *job, KJob::Unit unit, qulonglong amount);
    /// Ends a download that has not, keeping what has arrived, and lets go of the sender.
    void fail(const QString &reason);
    void failOrTakeRepetition(const QString &reason);
    QString senderFailure(const QString &reason) const;
    QString spaceShortage() const;
    QString withSpaceHeld(const QString &reason) const;

    QSharedPointer<QIODevice> m_source;
    QSharedPointer<QIODevice> m_repetition;
    /// Sources given up, which may not go before the job, whose watchers still look at them.
    QList<QSharedPointer<QIODevice>> m_formerSources;
    const QString m_wanted;
    QString m_path;
    const qint64 m_size;
    QSharedPointer<QFile> m_file;
    QPointer<const Device> m_sender;
    bool m_awaitsBytes = false;
    bool m_ownsFile = false;
    bool m_senderHasLink = true;
    qulonglong m_received = 0;
    QTimer m_handshakeDeadline;
    QTimer m_silenceDeadline;
};

} // namespace Moorline
