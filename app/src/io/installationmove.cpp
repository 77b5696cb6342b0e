#include "installationmove.h"

#include "app/src/uilogging.h"
#include "core/failurereason.h"
#include "core/tethraconfig.h"
#include "core/writerlock.h"

#include <KLocalizedString>
#include <QDir>
#include <QFileInfo>
#include <QLockFile>

#include <cerrno>
#include <cstdio>
#include <utility>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Moorline {

namespace {

/// Inside the configuration folder, beside the older one, so that its entries can take their
/// places in the configuration folder by renames, on whichever disk a link leads that folder to.
constexpr char StagingSuffix[] = ".moving";
/// In the copy once it is whole and its entries are about to take their places: with the
/// certificate in place too, the move was made, and the older folder is what remains to remove.
constexpr char PlacingMark[] = ".placing";
/// Where versions before this one made their copy, beside the configuration folder.
constexpr char EarlierCopySuffix[] = ".moving";
/// Far longer than a move takes. A lock whose holder died is taken over at once.
constexpr int MoveLockWaitMs = 10000;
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

/// The path with every link followed; empty when it leads nowhere.
QString physicalPath(const QString &path)
{
    char resolved[PATH_MAX];
    return ::realpath(encoded(path), resolved) ? QFile::decodeName(resolved) : QString();
}

bool exists(const QString &path)
{
    struct stat status = {};
    return ::lstat(encoded(path), &status) == 0;
}

bool removeEntry(int parent, const QByteArray &name, dev_t device);

/// Everything in the folder, which stays; on the disk it is on, and never through a link.
bool removeEntriesOf(int folder, dev_t device)
{
    DIR *listing = ::fdopendir(folder);
    if (!listing) {
        ::close(folder);
        return false;
    }
    // Listed first: what is removed during a listing may make it skip others.
    QByteArrayList names;
    while (const dirent *entry = ::readdir(listing)) {
        if (qstrcmp(entry->d_name, ".") != 0 && qstrcmp(entry->d_name, "..") != 0)
            names.append(entry->d_name);
    }
    bool isRemoved = true;
    for (const QByteArray &name : std::as_const(names))
        isRemoved = removeEntry(::dirfd(listing), name, device) && isRemoved;
    ::closedir(listing);
    return isRemoved;
}

/// A link is removed as a link, and a folder on another disk, such as a card mounted there, is
/// left with all that it holds.
bool removeEntry(int parent, const QByteArray &name, dev_t device)
{
    struct stat status = {};
    if (::fstatat(parent, name.constData(), &status, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT;
    if (!S_ISDIR(status.st_mode))
        return ::unlinkat(parent, name.constData(), 0) == 0 || errno == ENOENT;
    if (status.st_dev != device)
        return false;
    const int folder =
        ::openat(parent, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (folder < 0 || !removeEntriesOf(folder, device))
        return false;
    return ::unlinkat(parent, name.constData(), AT_REMOVEDIR) == 0;
}

/// Removes what is at the path, a folder with all that it holds, and never anything behind a link.
void removeTree(const QString &path)
{
    struct stat status = {};
    if (::lstat(encoded(path), &status) != 0)
        return;
    const QFileInfo entry(path);
    const Descriptor parent(
        ::open(encoded(entry.absolutePath()), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (parent.get() < 0 || !removeEntry(parent.get(), encoded(entry.fileName()), status.st_dev))
        qCWarning(lcUi) << "Could not remove all of" << path;
}

/// Which way a relative link leads from a folder below the older one, "" for the older one itself:
/// false when it leads out of that folder.
bool staysWithin(const QString &below, const QString &text)
{
    const QString walked = QDir::cleanPath(below.isEmpty() ? text : below + u'/' + text);
    return walked != QLatin1String("..") && !walked.startsWith(QLatin1String("../"));
}

} // namespace

InstallationMove::InstallationMove()
    : m_folder(TethraConfig::standardFolder())
    , m_older(TethraConfig::olderInstallationFolder())
    , m_staging(m_older + StagingSuffix)
{
}

bool InstallationMove::run()
{
    if (!TethraConfig::hasOlderInstallation() && !exists(m_staging)
        && !exists(m_folder + EarlierCopySuffix)) {
        return true;
    }
    // Held by the copy of the app that moves, beside its copy, so that another one that starts on
    // the same home at the same moment, in a session of its own, waits and then finds it moved.
    // One that cannot be made guards nothing, and the copy, which cannot be made either, tells why.
    // A lock that names its holder is QLockFile's to judge: one of a copy in a session of its own
    // looks like one of another machine, and is held until that copy has moved.
    QLockFile lock(WriterLock::lockPath(m_staging));
    qint64 holder = 0;
    QString host;
    QString application;
    if (!lock.getLockInfo(&holder, &host, &application))
        WriterLock::removeStale(m_staging);
    if (!lock.tryLock(MoveLockWaitMs) && lock.error() == QLockFile::LockFailedError) {
        return fail(i18n("%1 could not be made: %2", WriterLock::lockPath(m_staging),
                         i18n("Another copy of the app holds it")));
    }
    clearEarlierTries();
    if (!TethraConfig::hasOlderInstallation())
        return true;

    qCInfo(lcUi) << "Migrate config from" << m_older << "to" << m_folder;
    if (!stage() || !commit()) {
        removeTree(m_staging);
        qCCritical(lcUi).noquote()
            << "The older installation stays in use where it is:" << m_failure;
        return false;
    }
    retireOlder();
    return true;
}

/// What an earlier try left: a copy cut short, one whose entries were taking their places, or one
/// that holds the older folder on its way out. A copy whose certificate is in place was a whole
/// move, whose older folder is still to go.
void InstallationMove::clearEarlierTries()
{
    if (exists(m_staging + u'/' + PlacingMark)
        && exists(m_folder + u'/' + TethraConfig::CertificateFileName)) {
        retireOlder();
    }
    removeTree(m_staging);
    removeTree(m_folder + EarlierCopySuffix);
}

/// The older installation whole, in a folder of its own beside it.
bool InstallationMove::stage()
{
    m_physicalFolder = physicalPath(m_folder);
    m_physicalOlder = physicalPath(m_older);
    if (m_physicalFolder.isEmpty() || m_physicalOlder.isEmpty())
        return failCopy(m_older, errorText());
    if (::mkdir(encoded(m_staging), S_IRWXU) != 0)
        return fail(i18n("%1 could not be made: %2", m_staging, errorText()));
    return copyEntries(m_older, m_staging);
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
    const QByteArray text = encoded(linkTextAbove(from, QFile::decodeName(link)));
    return ::symlink(text.constData(), encoded(to)) == 0 || failCopy(from, errorText());
}

/// What a link of the older installation says once it is one folder higher up, so that it leads
/// where it led: unchanged when absolute, or when it leads within the older installation, which
/// moves with it. A link that leads out of it is taken as the kernel would take it from the older
/// folder, whose own links are followed.
QString InstallationMove::linkTextAbove(const QString &from, const QString &text) const
{
    const QString below = QFileInfo(from.mid(m_older.size() + 1)).path();
    const QString folderBelow = below == u'.' ? QString() : below;
    if (QDir::isAbsolutePath(text) || staysWithin(folderBelow, text))
        return text;

    const QString suffix = folderBelow.isEmpty() ? QString() : u'/' + folderBelow;
    QString leadsTo = QDir::cleanPath(m_physicalOlder + suffix + u'/' + text);
    if (leadsTo == m_physicalOlder || leadsTo.startsWith(m_physicalOlder + u'/'))
        leadsTo = m_physicalFolder + leadsTo.mid(m_physicalOlder.size());
    QString moved = QDir(m_physicalFolder + suffix).relativeFilePath(leadsTo);
    if (moved.isEmpty())
        moved = u'.';
    return text.endsWith(u'/') && !moved.endsWith(u'/') ? moved + u'/' : moved;
}

/// The copy's entries take their places in the configuration folder, the certificate last. One of
/// the same name that is there already is the older installation's to replace, as the rest of its
/// folder; it goes with the copy. When one cannot take its place, those that did go back.
bool InstallationMove::commit()
{
    QStringList names;
    if (const int error = listFolder(m_staging, names); error != 0)
        return failCopy(m_staging, errorText(error));
    names.sort();
    if (names.removeAll(TethraConfig::CertificateFileName) != 0)
        names.append(TethraConfig::CertificateFileName);

    const QString mark = m_staging + u'/' + PlacingMark;
    const Descriptor marked(::open(encoded(mark), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (marked.get() < 0 || !syncPath(m_staging))
        return fail(i18n("%1 could not be written: %2", m_staging, errorText()));

    QVector<Placed> placed;
    for (const QString &name : std::as_const(names)) {
        // What came before the certificate is on the disk before it is.
        if (name == TethraConfig::CertificateFileName && !syncPath(m_folder)) {
            takeBack(placed);
            return fail(i18n("%1 could not be written: %2", m_folder, errorText()));
        }
        if (!place(name, placed)) {
            takeBack(placed);
            return false;
        }
    }
    syncPath(m_folder);
    return true;
}

bool InstallationMove::place(const QString &name, QVector<Placed> &placed)
{
    const QByteArray from = encoded(m_staging + u'/' + name);
    const QByteArray to = encoded(m_folder + u'/' + name);
    const bool isTaken = exists(m_folder + u'/' + name);
    if (::renameat2(AT_FDCWD, from, AT_FDCWD, to, isTaken ? RENAME_EXCHANGE : RENAME_NOREPLACE)
        != 0) {
        return fail(i18n("%1 could not take the place of %2: %3", QFile::decodeName(from),
                         QFile::decodeName(to), errorText()));
    }
    placed.append({name, isTaken});
    return true;
}

void InstallationMove::takeBack(const QVector<Placed> &placed)
{
    for (auto each = placed.crbegin(); each != placed.crend(); ++each) {
        const QByteArray from = encoded(m_folder + u'/' + each->name);
        const QByteArray to = encoded(m_staging + u'/' + each->name);
        if (::renameat2(AT_FDCWD, from, AT_FDCWD, to,
                        each->isExchanged ? RENAME_EXCHANGE : RENAME_NOREPLACE)
            != 0) {
            qCWarning(lcUi) << "Could not take back" << from << qt_error_string(errno);
        }
    }
    syncPath(m_folder);
}

/// Into the copy, which goes with it; in one rename, so that it is never found half removed. One
/// that is a link goes as a link.
void InstallationMove::retireOlder()
{
    if (!exists(m_older)) {
        removeTree(m_staging);
        return;
    }
    const QString aside = m_staging + u'/' + QFileInfo(m_older).fileName();
    if (::rename(encoded(m_older), encoded(aside)) != 0)
        qCWarning(lcUi) << "Could not remove" << m_older << qt_error_string(errno);
    syncPath(m_folder);
    removeTree(m_staging);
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
