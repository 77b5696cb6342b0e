#pragma once

#include <QDBusConnection>
#include <QObject>

class ComNokiaMceRequestInterface;
class ComNokiaMceSignalInterface;

/// The state of the battery, as the platform's MCE service tells it. It follows MCE through a
/// restart, but stays invalid for good if MCE is not running to begin with. Owned by its plugin.
class MceBatteryInfo : public QObject
{
    Q_OBJECT

public:
    /// Waits for MCE's answers.
    explicit MceBatteryInfo(QObject *parent);

    /// Whether MCE is there and has answered every question. If not, the values mean nothing.
    bool isValid() const { return m_isValid; }
    int charge() const { return m_charge; }
    bool isCharging() const { return m_isCharging; }
    bool isLow() const { return m_isLow; }

Q_SIGNALS:
    /// Follows all news from MCE, even news that changes nothing.
    void chargingStateChanged();

private:
    bool findService();
    void followService();
    void refresh();
    void onServiceOwnerChanged(const QString &serviceName, const QString &oldOwner,
                               const QString &newOwner);

    const QDBusConnection m_bus;
    ComNokiaMceRequestInterface *const m_requests;
    ComNokiaMceSignalInterface *const m_indications;
    int m_charge = -1;
    bool m_isCharging = false;
    bool m_isLow = false;
    bool m_isValid = false;
};
