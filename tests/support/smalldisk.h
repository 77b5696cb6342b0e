#pragma once

#include <QString>

/// Puts a folder, with all that it holds, on a small disk of its own for as long as it lives, so
/// that a test can fill it up and make room again. Only the test's own mount namespace, and so the
/// programs that it starts, see it.
class SmallDisk
{
public:
    explicit SmallDisk(const QString &folder);
    ~SmallDisk();
    Q_DISABLE_COPY_MOVE(SmallDisk)

    /// Until not one more byte fits.
    void fill() const;
    void makeRoom() const;

private:
    QString fillerPath() const;

    const QString m_folder;
};
