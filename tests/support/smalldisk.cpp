#include "smalldisk.h"

#include "testing.h"

#include <QDir>
#include <QHash>

#include <sys/mount.h>

SmallDisk::SmallDisk(const QString &folder)
    : m_folder(folder)
{
    QHash<QString, QByteArray> files;
    for (const QString &file : filesBelow(folder))
        files.insert(file, readFile(QDir(folder).filePath(file)));
    QDir().mkpath(folder);
    if (::mount("tmpfs", qPrintable(folder), "tmpfs", 0, "size=1m") != 0)
        failTest("Cannot mount a small disk");
    for (auto file = files.cbegin(); file != files.cend(); ++file)
        writeFile(QDir(folder).filePath(file.key()), file.value());
}

SmallDisk::~SmallDisk()
{
    ::umount2(qPrintable(m_folder), MNT_DETACH);
}

void SmallDisk::fill() const
{
    QFile filler(fillerPath());
    if (!filler.open(QIODevice::WriteOnly))
        failTest("Cannot fill the small disk");
    const QByteArray block(4096, 'x');
    while (filler.write(block) == block.size() && filler.flush()) {}
    // What is left is less than a block.
    while (filler.write("x") == 1 && filler.flush()) {}
}

void SmallDisk::makeRoom() const
{
    QFile::remove(fillerPath());
}

QString SmallDisk::fillerPath() const
{
    return QDir(m_folder).filePath("filler");
}
