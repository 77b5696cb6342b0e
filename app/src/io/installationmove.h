#pragma once

#include <QString>
#include <QVector>

namespace Moorline {

/// Moves the configuration of an older version, which it kept one folder deeper, up into its
/// place: whole, or not at all. A copy is made inside the configuration folder, and its entries
/// take their places there one by one, the certificate last, since that tells which folder is in
/// use: until it is in place, the older folder stays in use where it is, whole, and the next start
/// tries again. The configuration folder may be a link to a folder of the user's, which stays a
/// link, and whatever else that folder holds is never touched. Nothing is ever removed through a
/// link. Run by main() before the configuration is first read; owns nothing beyond the run.
class InstallationMove
{
public:
    InstallationMove();

    /// False when there was one to move, and it is left where it is: failure() then says why.
    bool run();
    /// For the user: what could not be moved, and why.
    QString failure() const { return m_failure; }

private:
    struct Placed
    {
        QString name;
        bool isExchanged = false;
    };

    void clearEarlierTries();
    bool stage();
    bool copyEntry(const QString &from, const QString &to);
    bool copyFolder(const QString &from, const QString &to);
    bool copyEntries(const QString &from, const QString &to);
    bool copyFile(const QString &from, const QString &to);
    bool copyLink(const QString &from, const QString &to);
    QString linkTextAbove(const QString &from, const QString &text) const;
    bool commit();
    bool place(const QString &name, QVector<Placed> &placed);
    void takeBack(const QVector<Placed> &placed);
    void retireOlder();
    bool failCopy(const QString &path, const QString &reason);
    bool fail(const QString &failure);

    const QString m_folder;
    const QString m_older;
    const QString m_staging;
    /// Where the configuration folder and the older one are in the end, links followed.
    QString m_physicalFolder;
    QString m_physicalOlder;
    QString m_failure;
};

} // namespace Moorline
