#pragma once

#include <QString>

namespace Moorline {

/// Moves the configuration of an older version, which it kept one folder deeper, up into its
/// place: whole, or not at all. The copy is made in a folder beside the configuration folder, and
/// takes that folder's place in one rename once it is whole; until then the older folder stays in
/// use where it is, and the next start tries again. Run by main() before the configuration is
/// first read; owns nothing beyond the run.
class InstallationMove
{
public:
    InstallationMove();

    /// False when there was one to move, and it is left where it is: failure() then says why.
    bool run();
    /// For the user: what could not be moved, and why.
    QString failure() const { return m_failure; }

private:
    bool copyTo(const QString &target);
    bool copyEntry(const QString &from, const QString &to);
    bool copyFolder(const QString &from, const QString &to);
    bool copyEntries(const QString &from, const QString &to);
    bool copyFile(const QString &from, const QString &to);
    bool copyLink(const QString &from, const QString &to);
    bool putInPlace();
    bool failCopy(const QString &path, const QString &reason);
    bool fail(const QString &failure);

    const QString m_folder;
    const QString m_older;
    const QString m_copy;
    QString m_failure;
};

} // namespace Moorline
