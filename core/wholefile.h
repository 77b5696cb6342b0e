#pragma once

#include <QByteArray>
#include <QString>

#include <sys/stat.h>
#include <sys/types.h>

/// Reading and writing one of our files whole: the identity and the settings. A file is read only
/// when it is a regular one, and without blocking; it is written beside itself and takes the old
/// one's place in one rename, so that a reader never finds half of it, whatever the disk and
/// whenever the process is killed.
///
/// A file that is a symbolic link is read and written through it: its target is replaced, and the
/// link stays. A link that leads nowhere, as to a disk that is not mounted, is a file that cannot
/// be read, and is never written, so that nothing in it is lost once it leads somewhere again; so
/// is every file in a folder that is such a link.
///
/// Every reason given is in the user's words and language.
namespace WholeFile {

/// Which file is at a path, so that a change by another program is seen.
struct Version
{
    bool exists = false;
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    timespec modified{};

    static Version of(const QString &path);
    static Version of(const struct stat &status);

    bool operator==(const Version &other) const;
    bool operator!=(const Version &other) const { return !(*this == other); }
};

struct Contents
{
    /// Also for a link that leads nowhere: it may well lead to the file again later.
    bool exists = false;
    /// For a file larger than the most that was asked for, its first bytes beyond that most.
    QByteArray bytes;
    /// Set for a file that is there but cannot be read.
    QString readError;
    /// Of the file that was read, or found where it should be; taken from the file itself once
    /// open, so that one that takes its place later is not taken for it.
    Version version;
};

/// Reads at most one byte more than maxSize, so that the caller can tell a file that is too large.
Contents read(const QString &path, qint64 maxSize);

/// The mode that a file takes when it is written.
struct Permissions
{
    /// The bits of a file that was not there, or of every file when the old mode is not kept,
    /// before the umask takes its own from them, as for any file that a program makes.
    mode_t ofNewFile = 0;
    /// Whether a file that is replaced keeps its own, as the user may have set it, and its owner
    /// and group.
    bool keepsOld = false;
};

/// The file that a path names in the end: the target of a link, which is then what is written.
/// Empty with the reason when it is a link that leads nowhere, or is in a folder that is one.
QString target(const QString &path, QString &error);

/// Empty when the file at the path, if there is one, may be replaced: it is a file, and it may be
/// written. Otherwise why not.
QString whyNotReplaceable(const QString &path);

/// Makes the folder that the file is to be in, with those above it. Returns why it could not.
QString makeFolderOf(const QString &path);

/// Puts the contents in the file's place whole, or leaves the file as it was and says why. The
/// room is taken first, and what was written is read back before it takes the place. Once it has,
/// the folder is synced, and the version written is that of the file that this wrote, whatever may
/// have taken its place since.
///
/// A file that keeps its old mode keeps its owner and group too, or is not written. With the
/// version that the contents were made from, nothing is written when another file is in its place
/// in the moment before: isOutdated is then set, and the caller reads it again.
QString replace(const QString &path, const QByteArray &contents, Permissions permissions,
                Version *written = nullptr, const Version *basedOn = nullptr,
                bool *isOutdated = nullptr);

} // namespace WholeFile
