#include "wholefile.h"

#include "corelogging.h"
#include "failurereason.h"

#include <KLocalizedString>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryFile>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include <fcntl.h>
#include <unistd.h>

namespace WholeFile {

namespace {

/// Those of a file's mode that its replacement keeps.
constexpr mode_t ModeBits = 07777;

QByteArray encoded(const QString &path)
{
    return QFile::encodeName(path);
}

/// Why a file of this kind is not read as one of ours.
QString whyNotRegular(const struct stat &status)
{
    if (S_ISDIR(status.st_mode))
        return FailureReason::ofSystemError(EISDIR);
    return i18n("Not a regular file");
}

/// Why a link cannot be followed to its target.
QString whyNotFollowed(const QString &link, int error)
{
    if (error != ENOENT)
        return FailureReason::ofSystemError(error);
    return i18n("It is a link to %1, which is not there", QFileInfo(link).symLinkTarget());
}

/// Why the folder of a file that is not there cannot be reached: one on its way is a link that
/// leads nowhere, as to a card that is not in. Empty when the folders are there, or are simply
/// still to be made.
QString whyFolderUnreachable(const QString &path)
{
    QString folder = QFileInfo(path).absolutePath();
    struct stat status = {};
    while (::lstat(encoded(folder).constData(), &status) != 0) {
        const QString parent = QFileInfo(folder).absolutePath();
        if (errno != ENOENT || parent == folder)
            return {};
        folder = parent;
    }
    if (S_ISLNK(status.st_mode) && ::stat(encoded(folder).constData(), &status) != 0)
        return whyNotFollowed(folder, errno);
    return {};
}

/// Read without changing it where the kernel tells it, since another thread may make a file at
/// any moment.
mode_t currentUmask()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (status.open(QIODevice::ReadOnly)) {
        const QByteArray text = status.readAll();
        const QByteArray field("\nUmask:");
        if (const int start = text.indexOf(field); start >= 0) {
            bool isNumber = false;
            const int end = text.indexOf('\n', start + field.size());
            const uint mask = text.mid(start + field.size(), end - start - field.size())
                                  .trimmed()
                                  .toUInt(&isNumber, 8);
            if (isNumber)
                return mask;
        }
    }
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return mask;
}

/// A file of another user or group that we may write, as through a group that it shares with us,
/// keeps them. Says why when it cannot.
QString keepOwner(int descriptor, const struct stat &old, const QString &path)
{
    struct stat made = {};
    if (::fstat(descriptor, &made) != 0)
        return FailureReason::ofSystemError(errno);
    if ((made.st_uid == old.st_uid && made.st_gid == old.st_gid)
        || ::fchown(descriptor, old.st_uid, old.st_gid) == 0) {
        return {};
    }
    if (errno != EPERM)
        return FailureReason::ofSystemError(errno);
    return i18n("%1 belongs to another user or group, which a file written in its place could not "
                "keep",
                path);
}

void syncFolderOf(const QString &path)
{
    const int folder = ::open(encoded(QFileInfo(path).absolutePath()).constData(),
                              O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0 || ::fsync(folder) != 0)
        qCWarning(coreLoggingCategory)
            << "Could not sync the folder of" << path << qt_error_string(errno);
    if (folder >= 0)
        ::close(folder);
}

/// Writes the contents whole and to the disk, with all the room that they need taken first.
QString writeWhole(QTemporaryFile &file, const QByteArray &contents)
{
    if (!contents.isEmpty()) {
        if (const int failure = ::posix_fallocate(file.handle(), 0, contents.size()); failure != 0)
            return FailureReason::ofSystemError(failure);
    }
    if (file.write(contents) != contents.size() || !file.flush())
        return FailureReason::ofFile(file);
    if (::fsync(file.handle()) != 0)
        return FailureReason::ofSystemError(errno);

    const Contents written = read(file.fileName(), contents.size());
    if (!written.readError.isEmpty())
        return written.readError;
    return written.bytes == contents ? QString() : i18n("what was written is not what was meant");
}

QString whyNotReplaceable(const QString &path, const struct stat &old)
{
    if (!S_ISREG(old.st_mode))
        return i18n("%1 is not a file", path);
    // The user may have made it so.
    if (::access(encoded(path).constData(), W_OK) != 0)
        return FailureReason::ofSystemError(errno);
    return {};
}

} // namespace

QString whyNotReplaceable(const QString &path)
{
    struct stat old = {};
    if (::stat(encoded(path).constData(), &old) != 0)
        return {};
    return whyNotReplaceable(path, old);
}

Version Version::of(const QString &path)
{
    struct stat status = {};
    if (::stat(encoded(path).constData(), &status) != 0)
        return {};
    return of(status);
}

Version Version::of(const struct stat &status)
{
    return {true, status.st_dev, status.st_ino, status.st_size, status.st_mtim};
}

bool Version::operator==(const Version &other) const
{
    return exists == other.exists && device == other.device && inode == other.inode
        && size == other.size && modified.tv_sec == other.modified.tv_sec
        && modified.tv_nsec == other.modified.tv_nsec;
}

QString target(const QString &path, QString &error)
{
    struct stat status = {};
    if (::lstat(encoded(path).constData(), &status) != 0) {
        if (errno == ENOENT)
            error = whyFolderUnreachable(path);
        return error.isEmpty() ? path : QString();
    }
    if (!S_ISLNK(status.st_mode))
        return path;
    char resolved[PATH_MAX];
    if (::realpath(encoded(path).constData(), resolved) == nullptr) {
        error = whyNotFollowed(path, errno);
        return {};
    }
    return QFile::decodeName(resolved);
}

QString makeFolderOf(const QString &path)
{
    std::error_code error;
    std::filesystem::create_directories(encoded(QFileInfo(path).absolutePath()).toStdString(),
                                        error);
    return error ? FailureReason::ofSystemError(error.value()) : QString();
}

Contents read(const QString &path, qint64 maxSize)
{
    Contents contents;
    struct stat status = {};
    if (::lstat(encoded(path).constData(), &status) != 0) {
        contents.readError =
            errno == ENOENT ? whyFolderUnreachable(path) : FailureReason::ofSystemError(errno);
        contents.exists = !contents.readError.isEmpty();
        return contents;
    }
    contents.exists = true;

    // Opening a fifo would wait for a writer, and a device may do anything when it is opened. Only
    // a regular file is opened at all, and without waiting, in case it has just been swapped for
    // something else.
    if (S_ISLNK(status.st_mode) && ::stat(encoded(path).constData(), &status) != 0) {
        contents.readError = whyNotFollowed(path, errno);
        return contents;
    }
    contents.version = Version::of(status);
    if (!S_ISREG(status.st_mode)) {
        contents.readError = whyNotRegular(status);
        return contents;
    }
    const int descriptor = ::open(encoded(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (descriptor < 0) {
        contents.readError = FailureReason::ofSystemError(errno);
        return contents;
    }
    QFile file;
    file.open(descriptor, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle);
    if (::fstat(descriptor, &status) != 0) {
        contents.readError = FailureReason::ofSystemError(errno);
        return contents;
    }
    contents.version = Version::of(status);
    if (!S_ISREG(status.st_mode)) {
        contents.readError = whyNotRegular(status);
        return contents;
    }
    contents.bytes = file.read(maxSize + 1);
    if (file.error() != QFileDevice::NoError) {
        contents.bytes.clear();
        contents.readError = FailureReason::ofFile(file);
    }
    return contents;
}

QString replace(const QString &path, const QByteArray &contents, Permissions permissions,
                Version *written, const Version *basedOn, bool *isOutdated)
{
    QString error;
    const QString destination = target(path, error);
    if (!error.isEmpty())
        return error;
    if (error = makeFolderOf(destination); !error.isEmpty())
        return error;
    struct stat old = {};
    const bool hasOld = ::stat(encoded(destination).constData(), &old) == 0;
    if (hasOld) {
        if (error = whyNotReplaceable(destination, old); !error.isEmpty())
            return error;
    }

    // A temporary file is the owner's alone from its creation, so that no one who opens it before
    // its mode is set can read what it holds.
    QTemporaryFile file(destination + QLatin1String(".XXXXXX"));
    if (!file.open())
        return FailureReason::ofFile(file);
    if (error = writeWhole(file, contents); !error.isEmpty())
        return error;
    const bool keepsOld = hasOld && permissions.keepsOld;
    const mode_t mode = keepsOld ? old.st_mode & ModeBits : permissions.ofNewFile & ~currentUmask();
    if (::fchmod(file.handle(), mode) != 0)
        return FailureReason::ofSystemError(errno);
    if (keepsOld) {
        if (error = keepOwner(file.handle(), old, destination); !error.isEmpty())
            return error;
    }
    struct stat status = {};
    if (::fstat(file.handle(), &status) != 0)
        return FailureReason::ofSystemError(errno);
    // Where every writer takes the lock, none can come between this and the rename; an editor
    // that takes none still can, in this short moment.
    if (basedOn && Version::of(destination) != *basedOn) {
        if (isOutdated)
            *isOutdated = true;
        return i18n("%1 was changed by another program while it was being saved", destination);
    }
    if (std::rename(encoded(file.fileName()).constData(), encoded(destination).constData()) != 0)
        return FailureReason::ofSystemError(errno);
    file.setAutoRemove(false);
    // Another program may put its own file in this place at any moment from now on.
    if (written)
        *written = Version::of(status);
    syncFolderOf(destination);
    return {};
}

} // namespace WholeFile
