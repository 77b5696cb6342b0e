#pragma once

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QHash>
#include <QObject>
#include <QTimer>

#include <functional>

/// Has this device announced again once a device's link may be lost, so that a peer that waits to
/// be found links again without a change of the network. Each device whose links keep ending waits
/// longer for the next announcement, and announcements for lost links keep a distance from each
/// other, so that no peer can have the network flooded. A child of the link provider.
class RelinkAnnouncer : public QObject
{
    Q_OBJECT

public:
    /// Whether a device is linked, so that nothing needs to be announced for it.
    using IsLinked = std::function<bool(const QString &deviceId)>;

    RelinkAnnouncer(IsLinked isLinked, QObject *parent);

    /// Asks for an announcement within a few seconds, unless the device is linked by then. A
    /// request that is already under way for the device stands.
    void announceUnlessLinked(const QString &deviceId);

Q_SIGNALS:
    void announcementDue();

private:
    struct Device
    {
        /// Forever while nothing is asked for it.
        QDeadlineTimer due{QDeadlineTimer::Forever};
        /// Of the announcements made for it in a row, each within the quiet period of the last.
        int rounds = 0;
        QElapsedTimer lastAnnounced;
    };

    void announceWhatIsDue();
    void scheduleNext();
    void forgetSettledDevices();

    const IsLinked m_isLinked;
    QHash<QString, Device> m_devices;
    QElapsedTimer m_lastAnnounced;
    QTimer m_timer;
};
