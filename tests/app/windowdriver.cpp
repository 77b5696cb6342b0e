/*
 * Finds items in the QML scene by walking the visible tree of the current page, and turns them
 * into window positions for simulated mouse events. Clicks and drags go through awaitItem(), which
 * polls until the item is there, enabled and the root item no longer busy, then waits for a frame
 * before it computes the position. Screenshots resize the window through render(), which ends at
 * the tall size that the other methods count on.
 */
#include "windowdriver.h"

#include "tests/support/testing.h"

#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>
#include <QSignalSpy>

namespace {

constexpr QSize TallSize(400, 1600);
constexpr QSize PhoneSize(400, 800);
constexpr QSize DesktopSize(1440, 900);

// Goes depth first and adds a parent before its children. A hidden item ends the search in its
// branch, and a class matches by its meta-object name, so derived classes are found too.
void collect(QQuickItem *item, const char *className, QList<QQuickItem *> &found)
{
    if (!item->isVisible())
        return;
    if (item->inherits(className))
        found.append(item);
    for (QQuickItem *child : item->childItems())
        collect(child, className, found);
}

// The text must match as a whole. Of several items with the same text, the first one is taken.
QQuickItem *withText(const QList<QQuickItem *> &items, const QString &text)
{
    const auto found = std::find_if(items.cbegin(), items.cend(), [&text](const QQuickItem *item) {
        return item->property("text") == text;
    });
    return found == items.cend() ? nullptr : *found;
}

} // namespace

WindowDriver::WindowDriver()
    : m_view(qobject_cast<QQuickView *>(QGuiApplication::allWindows().value(0)))
{
    if (!m_view->rootObject())
        qFatal("The interface does not load");
    // The window may be in full screen, where a size asked for with resize() would not hold.
    m_view->showNormal();
    render(TallSize);
}

QString WindowDriver::title() const
{
    return page()->property("title").toString();
}

QList<QQuickItem *> WindowDriver::items(const char *className) const
{
    QList<QQuickItem *> found;
    collect(page(), className, found);
    return found;
}

bool WindowDriver::shows(const QString &text) const
{
    return withText(items("QQuickText"), text) != nullptr;
}

void WindowDriver::click(const QString &text) const
{
    QTest::mouseClick(m_view, Qt::LeftButton, {}, awaitButton(text));
}

void WindowDriver::doubleClick(const QString &text) const
{
    QTest::mouseDClick(m_view, Qt::LeftButton, {}, awaitButton(text));
}

void WindowDriver::clickItem(const char *className, int index) const
{
    QTest::mouseClick(m_view, Qt::LeftButton, {}, awaitItem(className, index));
}

void WindowDriver::drag(const char *className, int index, QPoint distance) const
{
    // Only the start is awaited. The end is counted from it and need not lie on an item.
    const QPoint start = awaitItem(className, index);
    QTest::mousePress(m_view, Qt::LeftButton, {}, start);
    QTest::mouseMove(m_view, start + distance);
    QTest::mouseRelease(m_view, Qt::LeftButton, {}, start + distance);
}

void WindowDriver::type(const QString &text) const
{
    // Characters outside Latin-1 cannot be typed this way, as each is reduced to one byte.
    for (const QChar character : text)
        QTest::keyClick(m_view, character.toLatin1());
}

void WindowDriver::saveScreenshots(const QString &name) const
{
    const QString folder = qEnvironmentVariable("MOORLINE_SCREENSHOTS");
    if (folder.isEmpty())
        return;

    // Waits until the page itself is ready. The position is not used, and the name serves the
    // failure message.
    awaitItem([this] { return page(); }, name);
    // Moves the pointer into the corner, so that no button is drawn as hovered.
    QTest::mouseMove(m_view, {1, 1});
    render(PhoneSize).save(folder + "/phone-" + name + ".png");
    render(DesktopSize).save(folder + "/desktop-" + name + ".png");
    // The tall picture comes last, which leaves the window at the size the constructor gave it.
    render(TallSize).save(folder + "/tall-" + name + ".png");
}

QQuickItem *WindowDriver::page() const
{
    return m_view->rootObject()->property("currentItem").value<QQuickItem *>();
}

QPoint WindowDriver::awaitItem(const std::function<QQuickItem *()> &find, const QString &what) const
{
    const auto isReady = [&] {
        const QQuickItem *item = find();
        return item && item->isEnabled() && !m_view->rootObject()->property("busy").toBool();
    };
    if (!waitUntil(isReady)) {
        failTest("The window does not offer " + what);
        return {};
    }

    // Items get their places only with the next frame.
    awaitFrame();
    // Looks again, because the item found while waiting may have been replaced by the time the
    // frame is drawn.
    const QQuickItem *item = find();
    // For an item of 100 by 40 whose corner is at (20, 60) in the scene, this gives (70, 80).
    return item->mapToScene(item->boundingRect().center()).toPoint();
}

QPoint WindowDriver::awaitItem(const char *className, int index) const
{
    // An index beyond the list gives null, so this waits until enough items of the class exist.
    return awaitItem([&] { return items(className).value(index); }, className);
}

QPoint WindowDriver::awaitButton(const QString &text) const
{
    return awaitItem([&] { return withText(items("QQuickAbstractButton"), text); }, text);
}

QImage WindowDriver::render(QSize size) const
{
    m_view->resize(size);
    // The root item follows the window with a delay, and a picture taken earlier would show the
    // old layout.
    if (!waitUntil([&] { return m_view->rootObject()->size() == size; }))
        failTest("The window does not change its size");
    awaitFrame();
    return m_view->screen()
        ->grabWindow(m_view->winId(), 0, 0, size.width(), size.height())
        .toImage();
}

void WindowDriver::awaitFrame() const
{
    const QSignalSpy frames(m_view, &QQuickWindow::afterRendering);
    // Asks for a frame even if nothing has changed. Without it, a page at rest might draw none and
    // the wait would fail.
    m_view->update();
    if (!waitUntil([&frames] { return !frames.isEmpty(); }))
        failTest("The window is not drawn");
}
