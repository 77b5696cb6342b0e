#pragma once

#include <QObject>

/// Follows the daemon's service for a model, which holds it as a member.
///
/// The models ask it whether their wrappers are valid. A wrapper learns of a new owner through a
/// watcher of its own, possibly after the model, which would then miss its one chance to refresh.
class DaemonWatcher : public QObject
{
    Q_OBJECT

public:
    explicit DaemonWatcher(QObject *parent = nullptr);

    bool isRegistered() const { return m_isRegistered; }
    /// The same, with a warning when it is not.
    bool checkRegistered() const;

Q_SIGNALS:
    void registered();
    void unregistered();

private:
    void setRegistered(bool isRegistered);

    bool m_isRegistered = false;
};
