#include "smalldisk.h"

#include "testing.h"

#include <QDir>
#include <QHash>

#include <sys/mount.h>

SmallDisk::SmallDisk(const QString &folder, int fileRoom)
    : m_folder(folder)
{
    QHash<QString, QByteArray> files;
    for (const QString &file : filesBelow(folder))
        files.insert(file, readFile(QDir(folder).filePath(file)));
    QDir().mkpath(folder);
    QByteArray options = "size=1m";
    if (fileRoom > 0)
        options += ",nr_inodes=" + QByteArray::number(fileRoom);
    if (::mount("tmpfs", qPrintable(folder), "tmpfs", 0, options.constData()) != 0)
        failTest("Cannot mount a small disk");
    for (auto file = files.cbegin(); file != files.cend(); ++file)
        writeFile(QDir(folder).filePath(file.key()), file.value());
}

SmallDisk::~SmallDisk()
{
    ::umount2(qPrintable(m_folder), MNT_DETACH);
}

void SmallDisk::fill(qint64 leaveFree) const
{
    QFile filler(fillerPath());
    if (!filler.open(QIODevice::WriteOnly))
        failTest("Cannot fill the small disk");
    const QByteArray block(4096, 'x');
    while (filler.write(block) == block.size() && filler.flush()) {}
    // What is left is less than a block.
    while (filler.write("x") == 1 && filler.flush()) {}
    filler.close();
    if (leaveFree > 0 && !QFile::resize(fillerPath(), filler.size() - leaveFree))
        failTest("Cannot make room on the small disk");
}

void SmallDisk::fillFiles(int leaveFree) const
{
    int count = 0;
    while (QFile(fillerPath() + QString::number(count)).open(QIODevice::WriteOnly))
        ++count;
    for (int i = 1; i <= leaveFree && i <= count; ++i)
        QFile::remove(fillerPath() + QString::number(count - i));
}

void SmallDisk::makeRoom() const
{
    for (const QString &filler : QDir(m_folder).entryList({"filler*"}, QDir::Files))
        QFile::remove(QDir(m_folder).filePath(filler));
}

QString SmallDisk::fillerPath() const
{
    return QDir(m_folder).filePath("filler");
}
