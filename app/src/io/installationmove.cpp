#include "installationmove.h"

#include "app/src/uilogging.h"
#include "core/failurereason.h"
#include "core/tethraconfig.h"

#include <KLocalizedString>
#include <QDir>
#include <QFileInfo>

#include <cerrno>
#include <cstdio>
#include <utility>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Moorline {

namespace {

/// Beside the configuration folder, so that it can take that folder's place in one rename.
constexpr char CopySuffix[] = ".moving";
/// Enough for a key or a settings file in one turn, and little for the stack.
constexpr qsizetype CopyBlockSize = 64 * 1024;

QByteArray encoded(const QString &path)
{
    return QFile::encodeName(path);
}

QString errorText(int error = errno)
{
    return FailureReason::ofSystemError(error);
}

/// Closes the descriptor when it goes.
class Descriptor
{
public:
    explicit Descriptor(int descriptor)
        : m_descriptor(descriptor)
    {
    }
    ~Descriptor()
    {
        if (m_descriptor >= 0)
            ::close(m_descriptor);
    }
    Q_DISABLE_COPY_MOVE(Descriptor)

    int get() const { return m_descriptor; }
    /// Returns 0, or the error number of a close that failed, which may be a write that failed.
    int close() { return ::close(std::exchange(m_descriptor, -1)) == 0 ? 0 : errno; }

private:
    int m_descriptor;
};

/// Makes what has been written so far last, as far as the file system can tell.
bool syncPath(const QString &path)
{
    const Descriptor descriptor(::open(encoded(path), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    return descriptor.get() >= 0 && ::fsync(descriptor.get()) == 0;
}

/// Every name in the folder but "." and "..". Returns 0, or the error number: a listing that
/// cannot be read whole must not pass for a whole one.
int listFolder(const QString &path, QStringList &names)
{
    DIR *folder = ::opendir(encoded(path));
    if (!folder)
        return errno;
    int error = 0;
    for (;;) {
        errno = 0;
        const dirent *entry = ::readdir(folder);
        if (!entry) {
            error = errno;
            break;
        }
        const QString name = QFile::decodeName(entry->d_name);
        if (name != QLatin1String(".") && name != QLatin1String(".."))
            names.append(name);
    }
    ::closedir(folder);
    return error;
}

} // namespace

InstallationMove::InstallationMove()
    : m_folder(TethraConfig::standardFolder())
    , m_older(TethraConfig::olderInstallationFolder())
    , m_copy(m_folder + CopySuffix)
{
}

bool InstallationMove::run()
{
    // What an earlier try left: a copy cut short, or the folder that a whole copy replaced, with
    // the older installation still in it.
    if (QFileInfo::exists(m_copy) && !QDir(m_copy).removeRecursively())
        qCWarning(lcUi) << "Could not remove" << m_copy << "of an earlier move";
    if (!TethraConfig::hasOlderInstallation())
        return true;

    qCInfo(lcUi) << "Migrate config from" << m_older << "to" << m_folder;
    if (copyTo(m_copy) && putInPlace()) {
        // Now the former folder, which still holds the older installation.
        QDir(m_copy).removeRecursively();
        return true;
    }
    QDir(m_copy).removeRecursively();
    qCCritical(lcUi).noquote() << "The older installation stays in use where it is:" << m_failure;
    return false;
}

/// The older installation, and beside it whatever else the configuration folder holds that the
/// older one has no entry for.
bool InstallationMove::copyTo(const QString &target)
{
    struct stat status = {};
    if (::stat(encoded(m_folder), &status) != 0
        || ::mkdir(encoded(target), status.st_mode & 07777) != 0) {
        return fail(i18n("%1 could not be made: %2", target, errorText()));
    }
    if (!copyEntries(m_older, target))
        return false;

    QStringList names;
    if (const int error = listFolder(m_folder, names); error != 0)
        return failCopy(m_folder, errorText(error));
    const QString olderName = QFileInfo(m_older).fileName();
    for (const QString &name : std::as_const(names)) {
        const QString to = target + u'/' + name;
        if (name == olderName || QFileInfo(to).exists() || QFileInfo(to).isSymLink())
            continue;
        if (!copyEntry(m_folder + u'/' + name, to))
            return false;
    }
    return syncPath(target) || fail(i18n("%1 could not be written: %2", target, errorText()));
}

bool InstallationMove::copyEntry(const QString &from, const QString &to)
{
    struct stat status = {};
    if (::lstat(encoded(from), &status) != 0)
        return failCopy(from, errorText());
    if (S_ISLNK(status.st_mode))
        return copyLink(from, to);
    if (S_ISDIR(status.st_mode))
        return copyFolder(from, to);
    if (S_ISREG(status.st_mode))
        return copyFile(from, to);
    return failCopy(from, i18n("Not a regular file"));
}

bool InstallationMove::copyFolder(const QString &from, const QString &to)
{
    struct stat status = {};
    if (::stat(encoded(from), &status) != 0)
        return failCopy(from, errorText());
    if (::mkdir(encoded(to), status.st_mode & 07777) != 0)
        return failCopy(from, errorText());
    return copyEntries(from, to);
}

bool InstallationMove::copyEntries(const QString &from, const QString &to)
{
    QStringList names;
    if (const int error = listFolder(from, names); error != 0)
        return failCopy(from, errorText(error));
    for (const QString &name : std::as_const(names)) {
        if (!copyEntry(from + u'/' + name, to + u'/' + name))
            return false;
    }
    return syncPath(to) || failCopy(from, errorText());
}

/// A fifo or a device in its place is never opened, and nothing here can block.
bool InstallationMove::copyFile(const QString &from, const QString &to)
{
    const Descriptor source(::open(encoded(from), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat status = {};
    if (source.get() < 0 || ::fstat(source.get(), &status) != 0)
        return failCopy(from, errorText());
    if (!S_ISREG(status.st_mode))
        return failCopy(from, i18n("Not a regular file"));

    Descriptor target(
        ::open(encoded(to), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, status.st_mode & 07777));
    if (target.get() < 0)
        return failCopy(from, errorText());

    QByteArray block(CopyBlockSize, Qt::Uninitialized);
    for (;;) {
        const ssize_t read = ::read(source.get(), block.data(), block.size());
        if (read < 0 && errno == EINTR)
            continue;
        if (read < 0)
            return failCopy(from, errorText());
        if (read == 0)
            break;
        for (ssize_t written = 0; written < read;) {
            const ssize_t now = ::write(target.get(), block.constData() + written, read - written);
            if (now < 0 && errno == EINTR)
                continue;
            if (now < 0)
                return failCopy(from, errorText());
            written += now;
        }
    }
    if (::fsync(target.get()) != 0)
        return failCopy(from, errorText());
    if (const int error = target.close(); error != 0)
        return failCopy(from, errorText(error));
    return true;
}

bool InstallationMove::copyLink(const QString &from, const QString &to)
{
    QByteArray link(PATH_MAX, Qt::Uninitialized);
    const ssize_t size = ::readlink(encoded(from), link.data(), link.size());
    if (size < 0 || size == link.size())
        return failCopy(from, errorText(size < 0 ? errno : ENAMETOOLONG));
    link.truncate(int(size));
    return ::symlink(link.constData(), encoded(to)) == 0 || failCopy(from, errorText());
}

/// The whole copy and the configuration folder trade places in one step, so that a kill leaves
/// either the older installation in use or the whole copy.
bool InstallationMove::putInPlace()
{
    if (::renameat2(AT_FDCWD, encoded(m_copy), AT_FDCWD, encoded(m_folder), RENAME_EXCHANGE) != 0)
        return fail(i18n("%1 could not take the place of %2: %3", m_copy, m_folder, errorText()));
    syncPath(QFileInfo(m_folder).absolutePath());
    return true;
}

bool InstallationMove::failCopy(const QString &path, const QString &reason)
{
    return fail(i18n("%1 could not be copied: %2", path, reason));
}

bool InstallationMove::fail(const QString &failure)
{
    m_failure = failure;
    return false;
}

} // namespace Moorline
