#include "clienttest.h"

#include <QDBusConnectionInterface>

void ClientTest::setServiceRegistered(bool registered)
{
    const QString service = machine().daemon().service;
    QDBusConnection bus = QDBusConnection::sessionBus();
    QVERIFY(registered ? bus.registerService(service) : bus.unregisterService(service));
    syncBus();
}

void ClientTest::syncBus()
{
    // The bus answers in order, so the signals are posted by the time its answer is here.
    QVERIFY(QDBusConnection::sessionBus().interface()->call("GetId").type()
            == QDBusMessage::ReplyMessage);
    QCoreApplication::sendPostedEvents();
    // A signal may lead to a call, whose answer is posted in turn.
    QCoreApplication::sendPostedEvents();
}

void ClientTest::init()
{
    m_daemon = std::make_unique<TestDaemon>();
    m_peer = std::make_unique<ScriptedPeer>();
    QVERIFY(m_peer->pairWith(machine()));
    syncBus();
}

void ClientTest::cleanup()
{
    m_daemon.reset();
    m_peer.reset();
}
