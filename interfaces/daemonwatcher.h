#pragma once

#include <QObject>

class QDBusAbstractInterface;

/// Follows the daemon's service for a model, which holds it as a member.
///
/// The models ask it whether their wrappers are valid. A wrapper learns of a new owner through a
/// watcher of its own, possibly after the model, which would then miss its one chance to refresh;
/// so a model makes its wrapper afresh when the daemon comes back, which asks the bus at once.
class DaemonWatcher : public QObject
{
    Q_OBJECT

public:
    explicit DaemonWatcher(QObject *parent = nullptr);

    bool isRegistered() const { return m_isRegistered; }
    /// The same, with a warning when it is not.
    bool checkRegistered() const;

    /// Whether the daemon is there and the wrapper can reach it. A device id that makes no object
    /// path gives a wrapper that never can.
    bool isValid(const QDBusAbstractInterface *wrapper) const;
    /// The same, with a warning when it is not.
    bool checkValid(const QDBusAbstractInterface *wrapper) const;

Q_SIGNALS:
    void registered();
    void unregistered();

private:
    static bool warnUnless(bool isValid);
    void setRegistered(bool isRegistered);

    bool m_isRegistered = false;
};
