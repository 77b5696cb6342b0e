#include "memorycard.h"

#include "testing.h"

#include <QDir>
#include <QFile>

#include <cerrno>

#include <fcntl.h>
#include <linux/loop.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <sys/vfs.h>
#include <unistd.h>

namespace {

constexpr long FuseMagic = 0x65735546;

bool isFuseMount(const QString &folder)
{
    struct statfs status = {};
    return ::statfs(QFile::encodeName(folder).constData(), &status) == 0
        && status.f_type == FuseMagic;
}

} // namespace

MemoryCard::MemoryCard(const QString &folder, Format format, qint64 size)
    : m_folder(folder)
{
    QDir().mkpath(folder);
    mount(format, this->format(format, size));
}

MemoryCard::~MemoryCard()
{
    // A Moorline that still has a file open there holds the card, as the user's would.
    const QByteArray folder = QFile::encodeName(m_folder);
    if (::umount2(folder.constData(), 0) != 0)
        ::umount2(folder.constData(), MNT_DETACH);
    if (!m_driver.waitForFinished(PatienceMs))
        m_driver.kill();
}

qint64 MemoryCard::freeBytes() const
{
    struct statvfs status = {};
    if (::statvfs(QFile::encodeName(m_folder).constData(), &status) != 0)
        failTest("Cannot tell the free space of the card");
    return qint64(status.f_bavail) * qint64(status.f_frsize);
}

QString MemoryCard::format(Format format, qint64 size) const
{
    const QString image = m_imageFolder.filePath("card.img");
    QFile file(image);
    if (!file.open(QIODevice::WriteOnly) || !file.resize(size))
        failTest("Cannot make the image of a card");
    file.close();
    Process::run(
        QString(format == Format::ExFat ? "mkfs.exfat '%1'" : "mkfs.vfat '%1'").arg(image));
    return image;
}

/// exFAT's driver, when run by root, takes only a block device. The loop device clears itself
/// once the card is no longer mounted, also when the test has crashed.
int MemoryCard::attachLoopDevice(const QString &image, QString &path)
{
    const int control = ::open("/dev/loop-control", O_RDWR | O_CLOEXEC);
    const int backing = ::open(QFile::encodeName(image).constData(), O_RDWR | O_CLOEXEC);
    int device = -1;
    // Another program may take the free device between the question and the answer.
    for (int attempt = 0; attempt < 100 && device < 0 && control >= 0 && backing >= 0; ++attempt) {
        const int number = ::ioctl(control, LOOP_CTL_GET_FREE);
        if (number < 0)
            break;
        path = QString("/dev/loop%1").arg(number);
        device = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CLOEXEC);
        loop_config config = {};
        config.fd = __u32(backing);
        config.info.lo_flags = LO_FLAGS_AUTOCLEAR;
        if (device >= 0 && ::ioctl(device, LOOP_CONFIGURE, &config) != 0) {
            ::close(device);
            device = -1;
        }
    }
    for (const int descriptor : {control, backing}) {
        if (descriptor >= 0)
            ::close(descriptor);
    }
    if (device < 0)
        failTest("Cannot attach the image of a card to a loop device");
    return device;
}

void MemoryCard::mount(Format format, const QString &image)
{
    // Both stay in the foreground, as children that cannot outlive the test.
    m_driver.setStandardOutputFile(QProcess::nullDevice());
    m_driver.setStandardErrorFile(QProcess::nullDevice());
    int loopDevice = -1;
    if (format == Format::ExFat) {
        QString path;
        loopDevice = attachLoopDevice(image, path);
        m_driver.start("mount.exfat-fuse", {"-d", path, m_folder});
    } else {
        m_driver.start("fusefat", {"-f", "-o", "rw+", image, m_folder});
    }
    const bool isMounted =
        waitUntil(
            [this] { return isFuseMount(m_folder) || m_driver.state() == QProcess::NotRunning; })
        && isFuseMount(m_folder);
    if (loopDevice >= 0)
        ::close(loopDevice);
    if (!isMounted)
        failTest("Cannot mount a memory card over " + m_folder);
}
