#include "downloadjob.h"

#include "core/device.h"
#include "core/failurereason.h"
#include "core/protocol.h"
#include "core/renamewithoutreplacing.h"
#include "core/streamend.h"

#include <KLocalizedString>
#include <QDir>
#include <QLocale>
#include <QLoggingCategory>
#include <QSslSocket>
#include <QStorageInfo>
#include <QTextBoundaryFinder>

#include <cerrno>
#include <climits>
#include <utility>

#include <fcntl.h>

namespace Moorline {

namespace {

Q_LOGGING_CATEGORY(lcDownload, "moorline.share.downloadjob")

/// Opens a file that nobody had under this name. Returns its descriptor, or minus the error
/// number. A link that points nowhere takes the name too, so nothing is written through it.
int createNewFile(const QString &path)
{
    const int descriptor =
        ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    return descriptor >= 0 ? descriptor : -errno;
}

/// The bytes that one name may take: what the file systems of the folders we write to allow.
constexpr int MaxNameBytes = NAME_MAX;

int encodedSize(const QString &name)
{
    return int(QFile::encodeName(name).size());
}

/// The longest beginning of the text that takes no more than this many bytes as a file name. It
/// ends between two characters as the user sees them, so that no letter loses its accent and no
/// emoji is cut in half.
QString beginningWithin(const QString &text, int bytes)
{
    QTextBoundaryFinder characters(QTextBoundaryFinder::Grapheme, text);
    int end = 0;
    int size = 0;
    for (int next = characters.toNextBoundary(); next > 0; next = characters.toNextBoundary()) {
        size += encodedSize(text.mid(end, next - end));
        if (size > bytes)
            break;
        end = next;
    }
    return text.left(end);
}

/// A stem, a tag such as " (1)" and an ending, with the stem shortened as far as the limit
/// requires. Empty if the tag and the ending alone do not fit.
QString joinedWithin(const QString &stem, const QString &tag, const QString &ending)
{
    const int room = MaxNameBytes - encodedSize(tag + ending);
    return room < 0 ? QString() : beginningWithin(stem, room) + tag + ending;
}

/// The name with the tag between its stem and its extension and the suffix at its end, shortened
/// to fit the limit. The extension is all after the first point, as in "archive.tar.gz", and a
/// name that begins with a point, as a hidden one does, has none. It is kept whole if that leaves
/// any room; otherwise what follows the last point is kept, and as a last resort the name is
/// shortened wherever it must be.
QString fittedName(const QString &name, const QString &tag, const QString &suffix = {})
{
    if (const int firstPoint = name.indexOf(u'.'); firstPoint > 0) {
        for (const int point : {firstPoint, int(name.lastIndexOf(u'.'))}) {
            if (QString fitted = joinedWithin(name.left(point), tag, name.mid(point) + suffix);
                !fitted.isEmpty())
                return fitted;
        }
    }
    return joinedWithin(name, tag, suffix);
}

/// The name that a file has while it arrives. A name near the limit is shortened for it, since the
/// file itself can have its name only once it is whole. One beyond the limit is never stored.
QString partialFileName(const QString &name)
{
    return fittedName(name, {}, DownloadJob::PartialSuffix);
}

int secondsOf(std::chrono::seconds duration)
{
    return int(duration.count());
}

QString sizeText(qint64 bytes)
{
    return QLocale().formattedDataSize(bytes);
}

/// A file keeps the system's number of its failure only as the system's text for it.
bool isOutOfSpace(const QFileDevice &file)
{
    const QString text = file.errorString();
    return text == qt_error_string(ENOSPC) || text == qt_error_string(EDQUOT);
}

} // namespace

QString sanitizeFileName(const QString &name)
{
    const QString plain = name.trimmed().remove(u'/').remove(QChar::Null);
    return plain.isEmpty() || plain == "." || plain == ".." ? QStringLiteral("_") : plain;
}

QFileInfo numberedFileInfo(const QFileInfo &file, int number)
{
    if (number == 0)
        return file;
    return {file.dir(), fittedName(file.fileName(), QStringLiteral(" (%1)").arg(number))};
}

DownloadJob::DownloadJob(const QString &deviceId, const QSharedPointer<QIODevice> &source,
                         const QString &destination, qint64 size, QObject *parent)
    : CopyJob(deviceId, source, {}, size, parent)
    , m_source(source)
    , m_wanted(destination)
    , m_path(destination)
    , m_size(size)
{
    // Both deadlines may still fire after the end, between the result and the deletion, and fail()
    // does nothing then. A coarse timer may fire early, and the sender is promised the whole time.
    m_handshakeDeadline.setSingleShot(true);
    m_handshakeDeadline.setTimerType(Qt::PreciseTimer);
    connect(&m_handshakeDeadline, &QTimer::timeout, this, [this] {
        failOrTakeRepetition(
            senderFailure(i18np("The device did not set up the connection for the file within "
                                "1 second",
                                "The device did not set up the connection for the file within "
                                "%1 seconds",
                                secondsOf(Protocol::PayloadHandshakeTimeout))));
    });
    m_silenceDeadline.setSingleShot(true);
    m_silenceDeadline.setTimerType(Qt::PreciseTimer);
    connect(&m_silenceDeadline, &QTimer::timeout, this, [this] {
        failOrTakeRepetition(
            senderFailure(i18np("The device sent nothing for 1 second before the file had "
                                "arrived",
                                "The device sent nothing for %1 seconds before the file had "
                                "arrived",
                                secondsOf(Protocol::PayloadSilenceLimit))));
    });
    connect(this, &KJob::processedAmountChanged, this, &DownloadJob::noteProgress);
}

DownloadJob::~DownloadJob()
{
    if (!isFinished())
        removeFile();
    // They signal as they are released, when most of this object is gone.
    for (const auto &source : std::as_const(m_formerSources))
        source->disconnect(this);
    if (m_repetition)
        m_repetition->disconnect(this);
}

bool DownloadJob::doKill()
{
    CopyJob::doKill();
    removeFile();
    return true;
}

void DownloadJob::followSender(const Device *sender)
{
    m_sender = sender;
    m_senderHasLink = sender->isReachable();
    connect(sender, &Device::reachableChanged, this,
            [this](bool reachable) { m_senderHasLink = reachable; });
    connect(sender, &Device::trustedChanged, this, [this, sender](bool trusted) {
        if (!trusted) {
            fail(i18n("The pairing with %1 was ended before the file had arrived", sender->name()));
        }
    });
}

void DownloadJob::takeRepetition(const QSharedPointer<QIODevice> &source)
{
    // A fetch that is given up has not been kept, which its sender learns from a reset.
    if (m_repetition)
        StreamEnd::refuse(*m_repetition);
    m_repetition = source;
    connect(source.get(), &QIODevice::readyRead, this, [this, device = source.get()] {
        if (device == m_repetition.get() && !isFinished())
            switchToRepetition();
    });
}

void DownloadJob::switchToRepetition()
{
    qCInfo(lcDownload) << "The sender of" << m_wanted
                       << "serves its repetition; the first fetch is given up";
    m_source->disconnect(this);
    StreamEnd::refuse(*m_source);
    m_formerSources.append(std::exchange(m_source, std::exchange(m_repetition, {})));
    m_source->disconnect(this);
    m_handshakeDeadline.stop();
    startLimits();
    m_received = 0;

    // Before its first bytes, the copy has not begun, and begins with the repetition's.
    if (!m_file) {
        setSource(m_source);
        if (std::exchange(m_awaitsBytes, false)) {
            if (m_source->bytesAvailable() > 0)
                beginWriting();
            else
                awaitFirstBytes();
        }
        return;
    }
    // What came of the first fetch is the same file's beginning, which arrives again.
    if (!m_file->seek(0) || !m_file->resize(0)) {
        end(i18n("Write error: %1", FailureReason::ofFile(*m_file)));
        return;
    }
    restartFrom(m_source);
}

void DownloadJob::doStart()
{
    // Before anything is fetched, since the file could never have its name.
    if (const int size = encodedSize(QFileInfo(m_wanted).fileName()); size > MaxNameBytes) {
        qCWarning(lcDownload) << "Refusing a download whose name takes" << size << "bytes";
        end(i18n("Could not store the file: %1", FailureReason::ofSystemError(ENAMETOOLONG)));
        return;
    }
    startLimits();
    if (!QFileInfo(m_wanted).dir().mkpath(".")) {
        qCWarning(lcDownload) << "Cannot create destination folder for file download" << m_wanted;
        end(i18n("Cannot create destination folder"));
        return;
    }
    // At once, so that a file that cannot fit neither waits for its bytes nor fills the storage.
    if (const QString shortage = spaceShortage(); !shortage.isEmpty()) {
        qCWarning(lcDownload) << "Refusing a download of" << m_size << "bytes:" << shortage;
        end(shortage);
        return;
    }

    Q_EMIT description(this, i18n("Receiving"));
    if (m_source->isSequential() && m_source->bytesAvailable() == 0)
        awaitFirstBytes();
    else
        beginWriting();
}

/// Until the connection is up and has brought something, or has ended without.
void DownloadJob::awaitFirstBytes()
{
    m_awaitsBytes = true;
    QIODevice *source = m_source.get();
    connect(source, &QIODevice::readyRead, this, [this, source] {
        if (source == m_source.get() && std::exchange(m_awaitsBytes, false) && !isFinished())
            beginWriting();
    });
    connect(new StreamEnd(source, this), &StreamEnd::reached, this, [this, source] {
        if (source != m_source.get() || !m_awaitsBytes || isFinished())
            return;
        if (m_repetition) {
            switchToRepetition();
            return;
        }
        m_awaitsBytes = false;
        // A connection that could not be made, or secured, is closed by then. Of one that ended
        // in order, the copy tells whether nothing at all was the file.
        if (m_source->isReadable())
            beginWriting();
        else
            end(i18n("Read error: %1", FailureReason::ofDevice(*m_source)));
    });
}

void DownloadJob::beginWriting()
{
    const QSharedPointer<QFile> file = createPartialFile();
    if (!file)
        return;

    m_ownsFile = true;
    m_file = file;
    setDestination(file);
    CopyJob::doStart();
}

/// Two downloads of one name, at once, each get a partial file of their own.
QSharedPointer<QFile> DownloadJob::createPartialFile()
{
    const QFileInfo wanted(m_wanted);
    const QFileInfo partial(wanted.dir(), partialFileName(wanted.fileName()));
    QString path;
    int descriptor = -EEXIST;
    for (int number = 0; descriptor == -EEXIST; ++number) {
        path = numberedFileInfo(partial, number).filePath();
        descriptor = createNewFile(path);
    }
    if (descriptor < 0) {
        end(i18n("Could not open file `%1`: %2", path, FailureReason::ofSystemError(-descriptor)));
        return {};
    }

    m_path = path;
    const auto file = QSharedPointer<QFile>::create(path);
    file->open(descriptor, QIODevice::WriteOnly | QIODevice::Unbuffered,
               QFileDevice::AutoCloseHandle);
    return file;
}

// The free name is chosen only now, so that a file that has appeared meanwhile keeps its name,
// and two downloads that end at once cannot take the same one.
QString DownloadJob::commit()
{
    const QFileInfo wanted(m_wanted);
    QString path;
    const int error = renameToFirstFreeName(
        m_path, [&wanted](int number) { return numberedFileInfo(wanted, number).filePath(); },
        path);
    if (error != 0)
        return i18n("Could not rename file `%1`: %2", m_path, FailureReason::ofSystemError(error));

    if (path != wanted.filePath())
        qCInfo(lcDownload) << "Changed to non-existing destination" << path;
    m_path = path;
    m_ownsFile = false;
    return {};
}

QString DownloadJob::concludeFailure(const QString &reason)
{
    // A fetch that brought nothing leaves nothing, even when its file was made for its end.
    if (writtenBytes() == 0)
        removeFile();

    const QString name = QFileInfo(m_wanted).fileName();
    const QString told = withSpaceHeld(reason);
    if (!m_sender)
        return i18n("Could not receive %1: %2", name, told);
    // i18n: %1 is the file, %2 the device that sent it, and %3 why it did not arrive whole.
    return i18n("Could not receive %1 from %2: %3", name, m_sender->name(), told);
}

/// Empty when the announced size fits into what the destination's storage has free.
QString DownloadJob::spaceShortage() const
{
    const QStorageInfo storage(QFileInfo(m_wanted).dir());
    const qint64 free = storage.bytesAvailable();
    if (m_size <= 0 || !storage.isValid() || free < 0 || m_size <= free)
        return {};
    // i18n: %1 is the size of the file, %2 the space that its storage has left.
    return i18n("There is not enough space on the storage: the file needs %1, and %2 are free",
                sizeText(m_size), sizeText(free));
}

/// A partial file kept on a full storage holds what is left of it, which the user may want back.
QString DownloadJob::withSpaceHeld(const QString &reason) const
{
    if (!m_ownsFile || !m_file || !isOutOfSpace(*m_file))
        return reason;
    // i18n: %1 is why the file did not arrive whole, %2 the partial file, %3 its size.
    return i18n("%1. What had arrived is kept as %2, which takes up %3 of the storage", reason,
                QFileInfo(m_path).fileName(), sizeText(QFileInfo(m_path).size()));
}

void DownloadJob::startLimits()
{
    m_silenceDeadline.start(Protocol::PayloadSilenceLimit);
    auto *socket = qobject_cast<QSslSocket *>(m_source.get());
    if (!socket || socket->isEncrypted())
        return;

    // Silence is counted from the end of the handshake, which has a limit of its own.
    connect(socket, &QSslSocket::encrypted, this, [this] {
        m_handshakeDeadline.stop();
        if (!isFinished())
            m_silenceDeadline.start(Protocol::PayloadSilenceLimit);
    });
    m_handshakeDeadline.start(Protocol::PayloadHandshakeTimeout);
}

void DownloadJob::noteProgress(KJob * /*job*/, KJob::Unit unit, qulonglong amount)
{
    if (unit != Bytes || amount <= m_received)
        return;
    m_received = amount;
    if (!isFinished())
        m_silenceDeadline.start(Protocol::PayloadSilenceLimit);
}

/// A fetch that has brought nothing by the end of its limit leaves the repetition its chance, with
/// limits of its own. One that has brought bytes keeps them, and fails.
void DownloadJob::failOrTakeRepetition(const QString &reason)
{
    if (m_repetition && !m_file && !isFinished())
        switchToRepetition();
    else
        fail(reason);
}

void DownloadJob::fail(const QString &reason)
{
    if (isFinished())
        return;
    qCWarning(lcDownload) << "Download of" << m_wanted << "failed:" << reason;
    end(reason);
}

/// A sender that has lost its link as well has most likely left the network, which is what the
/// user can act on.
QString DownloadJob::senderFailure(const QString &reason) const
{
    return m_senderHasLink ? reason : i18n("The device went away before the file had arrived");
}

void DownloadJob::removeFile()
{
    if (std::exchange(m_ownsFile, false))
        QFile::remove(m_path);
}

} // namespace Moorline
