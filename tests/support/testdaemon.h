#pragma once

#include "core/daemon.h"

#include <KJobTrackerInterface>

/// A daemon within the test program, on Sandbox::machine(), that records what it is asked to show.
/// It has the plugins if the test links moorline_plugins.
class TestDaemon : public Daemon
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.zeb.tethra.daemon")

public:
    enum Transport { Lan, Loopback };

    /// Returns when the daemon has started.
    explicit TestDaemon(Transport transport = Lan);
    /// Forgets every paired device and its settings, so that the next daemon starts afresh.
    ~TestDaemon() override;

    void promptPairing(Device *device) override;
    void reportError(const QString &title, const QString &description) override;
    void requestQuit() override {}
    KJobTrackerInterface *transferTracker() override { return &m_tracker; }
    void sendSimpleNotification(const QString &eventId, const QString &title, const QString &text,
                                const QString &iconName) override;

    QStringList promptedIds;
    QStringList errors;
    QStringList notificationTexts;

private:
    KJobTrackerInterface m_tracker;
};
