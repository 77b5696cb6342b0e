#include "xvfb.h"

#include "machine.h"
#include "testing.h"

#include <QDir>

#include <optional>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr char SocketFolder[] = "/tmp/.X11-unix";
constexpr int BytesPerPixel = 4;
/// More than any stroke of a letter or an icon.
constexpr int PatchSize = 8;

/// Hosts have networks of their own, so they can reach the display only by the path of its socket.
/// The mount is the sandbox's alone.
void makeSocketFolderPrivate()
{
    if (QDir().mkdir(SocketFolder))
        ::chmod(SocketFolder, S_ISVTX | ACCESSPERMS);
    if (::mount("tmpfs", SocketFolder, "tmpfs", 0, "mode=1777") != 0)
        qFatal("Cannot mount %s", SocketFolder);
}

bool isFilled(const QImage &image, const QRect &area, QRgb colour)
{
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            if (((image.pixel(x, y) ^ colour) & RGB_MASK) != 0)
                return false;
        }
    }
    return true;
}

std::optional<QRect> findPatch(const QImage &image, QRgb colour)
{
    for (int y = 0; y + PatchSize <= image.height(); ++y) {
        for (int x = 0; x + PatchSize <= image.width(); ++x) {
            if (const QRect area(x, y, PatchSize, PatchSize); isFilled(image, area, colour))
                return area;
        }
    }
    return std::nullopt;
}

} // namespace

// The number is unique because the server names a shared temporary file, its keymap, after it.
Xvfb::Xvfb()
    : m_display(':' + QString::number(::getpid()))
{
    makeSocketFolderPrivate();

    const auto format = QString("%1x%2x24").arg(ScreenSize.width()).arg(ScreenSize.height());
    m_server.start("Xvfb", {m_display, "-screen", "0", format, "-fbdir", m_folder.path(),
                            "-displayfd", "1", "-nolock", "-noreset", "-nocursor"});
    if (!waitUntil([this] { return m_server.canReadLine(); }))
        qFatal("Xvfb does not start: %s", m_server.readAllStandardError().constData());
}

void Xvfb::attach(Machine &machine) const
{
    machine.environment().insert("DISPLAY", m_display);
    machine.environment().insert("QT_QPA_PLATFORM", "xcb");
    machine.environment().insert("QT_XCB_GL_INTEGRATION", "none");
}

bool Xvfb::showsWindow() const
{
    // To find nothing counts as a failure.
    return !xdotool("search --onlyvisible --class harbour-moorline 2>/dev/null || true").isEmpty();
}

QImage Xvfb::screen() const
{
    // The pixels are the end of the file, after a header and a colour table.
    const QByteArray pixels = readFile(m_folder.filePath("Xvfb_screen0"))
                                  .right(ScreenSize.width() * ScreenSize.height() * BytesPerPixel);
    return QImage(reinterpret_cast<const uchar *>(pixels.constData()), ScreenSize.width(),
                  ScreenSize.height(), QImage::Format_RGB32)
        .copy();
}

bool Xvfb::showsPatch(QRgb colour) const
{
    return waitUntil([&] { return findPatch(screen(), colour).has_value(); });
}

void Xvfb::click(QPoint point) const
{
    // A pointer that stayed would tint whatever appears below it.
    xdotool(QString("mousemove %1 %2 click 1 mousemove 0 0").arg(point.x()).arg(point.y()));
}

bool Xvfb::clickPatch(QRgb colour) const
{
    const std::optional<QRect> patch = awaitPatch(colour);
    if (patch)
        click(patch->center());
    return patch.has_value();
}

bool Xvfb::followPatch(QRgb colour) const
{
    const std::optional<QRect> patch = awaitPatch(colour);
    if (!patch)
        return false;
    click(patch->center());
    return waitUntil([&] { return !isFilled(screen(), *patch, colour); });
}

std::optional<QRect> Xvfb::awaitPatch(QRgb colour) const
{
    std::optional<QRect> patch;
    const auto isSettled = [&] {
        patch = findPatch(screen(), colour);
        if (!patch)
            return false;
        // The file may have been read in the middle of a frame. A server that answers has ended it.
        xdotool("getmouselocation");
        return patch == findPatch(screen(), colour);
    };
    return waitUntil(isSettled) ? patch : std::nullopt;
}

QByteArray Xvfb::xdotool(const QString &arguments) const
{
    return Process::run(QString("DISPLAY=%1 xdotool %2").arg(m_display, arguments));
}
