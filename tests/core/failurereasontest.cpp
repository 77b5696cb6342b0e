#include "core/failurereason.h"
#include "tests/support/rig.h"

#include <QBuffer>
#include <QFile>
#include <QTcpServer>

#include <cerrno>

class FailureReasonTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void namesFailureOfFile_data();
    void namesFailureOfFile();
    void namesFailureOfSocket();
    void neverGivesLibraryTextAlone();
};

void FailureReasonTest::namesFailureOfFile_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("isWrite");
    QTest::addColumn<QString>("reason");

    const QString home = Sandbox::machine().homePath();
    QTest::newRow("missing") << home + "/missing" << false << "The file or folder does not exist";
    QTest::newRow("folder") << home << true << "It is a folder";
    // One of the few files that not even root may read.
    QTest::newRow("forbidden") << "/proc/sys/net/ipv4/route/flush" << false
                               << "Access is not permitted";
}

void FailureReasonTest::namesFailureOfFile()
{
    QFETCH(QString, path);
    QFETCH(bool, isWrite);

    QFile file(path);
    QVERIFY(!file.open(isWrite ? QIODevice::WriteOnly : QIODevice::ReadOnly));
    QTEST(FailureReason::ofFile(file), "reason");
    QTEST(FailureReason::ofDevice(file), "reason");
}

void FailureReasonTest::namesFailureOfSocket()
{
    QTcpServer closed;
    QVERIFY(closed.listen(QHostAddress::LocalHost));
    const quint16 port = closed.serverPort();
    closed.close();

    QTcpSocket refused;
    refused.connectToHost(QHostAddress::LocalHost, port);
    TRY_COMPARE(refused.error(), QAbstractSocket::ConnectionRefusedError);
    QCOMPARE(FailureReason::ofDevice(refused), "The device refused the connection");

    // A port that takes the connection, and hangs up on the handshake.
    QTcpServer plain;
    QVERIFY(plain.listen(QHostAddress::LocalHost));
    connect(&plain, &QTcpServer::newConnection, this,
            [&plain] { delete plain.nextPendingConnection(); });
    QSslSocket unsecured;
    unsecured.connectToHostEncrypted("127.0.0.1", plain.serverPort());
    TRY_COMPARE(unsecured.state(), QAbstractSocket::UnconnectedState);
    QCOMPARE(FailureReason::ofSocket(unsecured), "The connection could not be secured");
}

void FailureReasonTest::neverGivesLibraryTextAlone()
{
    // Without words of the library, ours stand alone.
    const auto silent = openBuffer({});
    QCOMPARE(FailureReason::ofDevice(*silent), "The transfer failed");
    QCOMPARE(FailureReason::ofSystemError(0), "The system reported a failure");
    QCOMPARE(FailureReason::ofSystemError(EPROTO),
             "The system reported a failure (" + qt_error_string(EPROTO) + ")");
}

MOORLINE_TEST_MAIN(FailureReasonTest)

#include "failurereasontest.moc"
