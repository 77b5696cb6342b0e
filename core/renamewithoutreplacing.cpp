#include "renamewithoutreplacing.h"

#include <QFile>

#include <cerrno>
#include <cstdio>

#include <fcntl.h>
#include <unistd.h>

int renameWithoutReplacing(const QString &from, const QString &to)
{
    const QByteArray source = QFile::encodeName(from);
    const QByteArray target = QFile::encodeName(to);
    if (::renameat2(AT_FDCWD, source.constData(), AT_FDCWD, target.constData(), RENAME_NOREPLACE)
        == 0)
        return 0;
    if (errno != EINVAL && errno != ENOSYS)
        return errno;

    // Not every file system can be asked not to replace. A second link fails on a taken name.
    if (::link(source.constData(), target.constData()) != 0)
        return errno;
    ::unlink(source.constData());
    return 0;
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
