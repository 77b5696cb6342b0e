#include "renamewithoutreplacing.h"

#include <QFile>

#include <cerrno>
#include <cstdio>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

/// What a file system answers when it cannot do what was asked in that way at all, as opposed to
/// refusing it for this file.
bool isUnsupported(int error)
{
    return error == EINVAL || error == ENOSYS || error == EOPNOTSUPP;
}

/// What link() answers on a file system without hard links, such as exFAT or FAT through FUSE.
bool hasNoHardLinks(int error)
{
    return isUnsupported(error) || error == EPERM;
}

/// Whether the name still stands for the empty file that was made to take it.
bool isStillReservation(const char *name, const struct stat &reserved)
{
    struct stat named = {};
    return ::stat(name, &named) == 0 && named.st_dev == reserved.st_dev
        && named.st_ino == reserved.st_ino && named.st_size == 0;
}

/// A second link fails on a taken name, and the first is dropped only once the second stands.
int moveByLink(const char *source, const char *target)
{
    if (::link(source, target) != 0)
        return errno;
    ::unlink(source);
    return 0;
}

/// For a file system that can neither refuse to replace nor link: the name is taken first with a
/// new empty file, which fails on a taken name as a link would, and the file is then renamed over
/// that one, which is our own. Just before, the name is checked to be still that empty file, which
/// is held open meanwhile, so that no other file can come to have its number.
int moveOverReservation(const char *source, const char *target)
{
    const int reservation = ::open(target, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (reservation < 0)
        return errno;

    struct stat reserved = {};
    int failure = 0;
    if (::fstat(reservation, &reserved) != 0) {
        failure = errno;
        ::unlink(target);
    } else if (!isStillReservation(target, reserved)) {
        failure = EEXIST;
    } else if (std::rename(source, target) != 0) {
        failure = errno;
        // What stands under the name now is ours only while it is the empty reservation.
        if (isStillReservation(target, reserved))
            ::unlink(target);
    }
    ::close(reservation);
    return failure;
}

} // namespace

int renameWithoutReplacing(const QString &from, const QString &to)
{
    const QByteArray source = QFile::encodeName(from);
    const QByteArray target = QFile::encodeName(to);
    if (::renameat2(AT_FDCWD, source.constData(), AT_FDCWD, target.constData(), RENAME_NOREPLACE)
        == 0)
        return 0;
    if (!isUnsupported(errno))
        return errno;

    // Not every file system can be asked not to replace. Each way tried after the first is one
    // that this file system may lack, so only the reason of the last way tried is the true one.
    if (const int failure = moveByLink(source.constData(), target.constData());
        !hasNoHardLinks(failure))
        return failure;
    return moveOverReservation(source.constData(), target.constData());
}

int renameToFirstFreeName(const QString &from, const std::function<QString(int)> &nameFor,
                          QString &to)
{
    for (int number = 0;; ++number) {
        const QString candidate = nameFor(number);
        if (const int failure = renameWithoutReplacing(from, candidate); failure != EEXIST) {
            if (failure == 0)
                to = candidate;
            return failure;
        }
    }
}
