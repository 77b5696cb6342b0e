#pragma once

#include <QQuickItem>
#include <QQuickView>

/// Uses the window within the test program as a person would: by what it shows, and with the mouse.
/// Whatever looks for an item waits for it, and fails the test if it waits in vain.
class WindowDriver
{
public:
    /// The window must exist. It is made so tall that no page has to be scrolled.
    WindowDriver();

    QQuickView *view() const { return m_view; }
    /// That of the page on top.
    QString title() const;
    /// The visible items of that page that inherit the class, in the order of their declaration.
    QList<QQuickItem *> items(const char *className) const;
    /// Whether one of its labels has this text now.
    bool shows(const QString &text) const;

    /// Clicks the enabled button or row with this text.
    void click(const QString &text) const;
    void doubleClick(const QString &text) const;
    /// Clicks the middle of an item of this class.
    void clickItem(const char *className, int index = 0) const;
    void drag(const char *className, int index, QPoint distance) const;
    void type(const QString &text) const;

    /// Saves the page at a phone's and a desktop's size, if $MOORLINE_SCREENSHOTS names a folder.
    void saveScreenshots(const QString &name) const;

private:
    QQuickItem *page() const;
    QPoint awaitItem(const std::function<QQuickItem *()> &find, const QString &what) const;
    QPoint awaitItem(const char *className, int index) const;
    QPoint awaitButton(const QString &text) const;
    QImage render(QSize size) const;
    void awaitFrame() const;

    QQuickView *const m_view;
};
