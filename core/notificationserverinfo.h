#pragma once

#include <QObject>

/// Which optional hints the session's notification server understands. One per process.
class NotificationServerInfo : public QObject
{
    Q_OBJECT

public:
    enum Hint { DisplayAppNameHint = 1, OriginNameHint = 2 };
    Q_DECLARE_FLAGS(Hints, Hint)

    static NotificationServerInfo &instance();

    /// Asks the server. The answer arrives through the event loop.
    void init();
    Hints supportedHints() const { return m_supportedHints; }

private:
    NotificationServerInfo() = default;

    Hints m_supportedHints;
};

Q_DECLARE_OPERATORS_FOR_FLAGS(NotificationServerInfo::Hints)
