#pragma once

#include "process.h"

#include <QImage>
#include <QTemporaryDir>

#include <optional>

class Machine;

/// An X server with a screen of a phone's size, and a real pointer. It has no window manager.
class Xvfb
{
public:
    static constexpr QSize ScreenSize{400, 800};

    Xvfb();

    /// Makes the programs that the machine starts from now on use this display.
    void attach(Machine &machine) const;

    /// Whether Moorline has a window on the screen.
    bool showsWindow() const;
    QImage screen() const;

    /// Waits for an area that is filled with the colour.
    [[nodiscard]] bool showsPatch(QRgb colour) const;
    void click(QPoint point) const;
    /// Waits for an area that is filled with the colour, and clicks the topmost. This is how a test
    /// finds a button from outside the process.
    [[nodiscard]] bool clickPatch(QRgb colour) const;
    /// As clickPatch(), for a click that leads to another page: waits until the patch has gone. The
    /// page must have no such colour where the patch was.
    [[nodiscard]] bool followPatch(QRgb colour) const;

private:
    std::optional<QRect> awaitPatch(QRgb colour) const;
    QByteArray xdotool(const QString &arguments) const;

    const QString m_display;
    const QTemporaryDir m_folder;
    Process m_server;
};
