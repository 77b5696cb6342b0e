#include "daemontest.h"

#include <QDBusConnectionInterface>

void DaemonTest::setServiceRegistered(bool registered)
{
    const QString service = machine().daemon().service;
    QDBusConnection bus = QDBusConnection::sessionBus();
    QVERIFY(registered ? bus.registerService(service) : bus.unregisterService(service));
    syncBus();
}

void DaemonTest::syncBus()
{
    // The bus answers in order, so the signals are posted by the time its answer is here.
    QVERIFY(QDBusConnection::sessionBus().interface()->call("GetId").type()
            == QDBusMessage::ReplyMessage);
    QCoreApplication::sendPostedEvents();
    // A signal may lead to a call, whose answer is posted in turn.
    QCoreApplication::sendPostedEvents();
}

void DaemonTest::init()
{
    m_daemon = std::make_unique<TestDaemon>();
    m_peer = std::make_unique<ScriptedPeer>();
    QVERIFY(m_peer->pairWith(machine()));
    syncBus();
}

void DaemonTest::cleanup()
{
    m_daemon.reset();
    m_peer.reset();
}
