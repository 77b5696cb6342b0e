#pragma once

#include "process.h"

#include <QTemporaryDir>

/// A memory card of the kind that phones and desktops take, put over a folder for as long as it
/// lives: a file image with a file system of its own, mounted through its FUSE driver as such cards
/// often are. Neither can give a file a second name without replacing what has that name, nor make
/// hard links, and both ignore the case of names. Only the test's own mount namespace, and so the
/// programs that it starts, see it.
class MemoryCard
{
public:
    enum class Format {
        ExFat,
        Fat,
    };

    /// The smallest card that both formats take.
    static constexpr qint64 SmallSize = 4 * 1024 * 1024;

    MemoryCard(const QString &folder, Format format, qint64 size = SmallSize);
    ~MemoryCard();
    Q_DISABLE_COPY_MOVE(MemoryCard)

    /// What a file may still take, as the system tells it to any program.
    qint64 freeBytes() const;

private:
    QString format(Format format, qint64 size) const;
    /// Returns the open device, whose path it stores.
    static int attachLoopDevice(const QString &image, QString &path);
    void mount(Format format, const QString &image);

    const QString m_folder;
    const QTemporaryDir m_imageFolder;
    Process m_driver;
};
