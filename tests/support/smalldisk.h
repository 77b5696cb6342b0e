#pragma once

#include <QString>

/// Puts a folder, with all that it holds, on a small disk of its own for as long as it lives, so
/// that a test can fill it up and make room again. Only the test's own mount namespace, and so the
/// programs that it starts, see it.
class SmallDisk
{
public:
    /// With room for so many files and folders, when that is given.
    explicit SmallDisk(const QString &folder, int fileRoom = 0);
    ~SmallDisk();
    Q_DISABLE_COPY_MOVE(SmallDisk)

    /// Until not one more byte fits, or as many as are asked for are left.
    void fill(qint64 leaveFree = 0) const;
    /// Until not one more file can be made, or as many as are asked for can.
    void fillFiles(int leaveFree = 0) const;
    void makeRoom() const;

private:
    QString fillerPath() const;

    const QString m_folder;
};
