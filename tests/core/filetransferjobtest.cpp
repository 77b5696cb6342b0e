#include "core/filetransferjob.h"
#include "core/compositefiletransferjob.h"
#include "tests/support/jobspy.h"
#include "tests/support/rig.h"
#include "tests/support/testdaemon.h"

#include <QBuffer>

class FileTransferJobTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();

    void storesStream_data();
    void storesStream();
    void failsWhenConnectionIsRefused();
    void leavesExistingFileAlone();
    void removesFileWhenKilled();
    void waitsForEveryAnnouncedFile();

private:
    /// The packet is gone by the time that the job runs.
    FileTransferJob *receive(const PayloadServer &server, qint64 size) const;

    TestDaemon m_daemon{TestDaemon::Loopback};
    const QString m_path = Sandbox::machine().homePath("received");
};

void FileTransferJobTest::init()
{
    QFile::remove(m_path);
}

FileTransferJob *FileTransferJobTest::receive(const PayloadServer &server, qint64 size) const
{
    NetworkPacket np;
    np.setPayload(server.connectClient(), size);
    FileTransferJob *job = np.makeReceiveJob(QUrl::fromLocalFile(m_path));
    job->start();
    return job;
}

void FileTransferJobTest::storesStream_data()
{
    QTest::addColumn<int>("announced");
    QTest::addColumn<int>("sent");
    QTest::addColumn<int>("error");

    QTest::newRow("complete") << 300'000 << 300'000 << 0;
    QTest::newRow("unknown size") << -1 << 300'000 << 0;
    QTest::newRow("unknown size, empty") << -1 << 0 << 0;
    QTest::newRow("short") << 100 << 90 << 3;
    QTest::newRow("nothing") << 100 << 0 << 3;
}

void FileTransferJobTest::storesStream()
{
    QFETCH(int, announced);
    QFETCH(int, sent);
    QFETCH(int, error);

    PayloadServer server;
    server.write(randomBytes(sent));
    server.finish();

    QCOMPARE(JobSpy(receive(server, announced)).awaitEnds(), QList{error});
    QCOMPARE(QFile::exists(m_path), error == 0);
    QCOMPARE(readFile(m_path), error == 0 ? randomBytes(sent) : QByteArray());
}

void FileTransferJobTest::failsWhenConnectionIsRefused()
{
    PayloadServer server;
    server.close();
    QCOMPARE(JobSpy(receive(server, -1)).awaitEnds(), QList{3});
    QVERIFY(!QFile::exists(m_path));
}

void FileTransferJobTest::leavesExistingFileAlone()
{
    writeFile(m_path, "precious");
    PayloadServer server;
    server.write("new");

    const JobSpy refused(receive(server, 3));
    QCOMPARE(refused.awaitEnds(), QList{2});
    QCOMPARE(refused.errorText(), "Filename already present");

    QVERIFY(receive(server, 3)->kill());
    QCOMPARE(readFile(m_path), "precious");
}

void FileTransferJobTest::removesFileWhenKilled()
{
    PayloadServer server;
    server.write("beginning");
    FileTransferJob *job = receive(server, 100);
    const JobSpy spy(job);
    TRY_COMPARE(readFile(m_path), "beginning");

    job->kill();
    QCOMPARE(spy.awaitEnds(), QList<int>{KJob::KilledJobError});
    QVERIFY(!QFile::exists(m_path));
}

void FileTransferJobTest::waitsForEveryAnnouncedFile()
{
    auto *composite = new CompositeFileTransferJob("desk");
    const JobSpy spy(composite);
    const auto add = [&](const QByteArray &contents) {
        const auto buffer = openBuffer(contents, QIODevice::ReadOnly);
        NetworkPacket np({}, {{"numberOfFiles", 3}, {"totalPayloadSize", 11}});
        np.setPayload(buffer, contents.size());
        composite->addSubjob(np.makeReceiveJob(QUrl::fromLocalFile(m_path + contents)));
    };

    add("one");
    add("two");
    composite->start();
    TRY_COMPARE(spy.processedBytes(), 6);
    QVERIFY(!spy.hasEnded());

    add("three");
    QCOMPARE(spy.awaitEnds(), QList{0});
    for (const char *name : {"one", "two", "three"})
        QCOMPARE(readFile(m_path + name), name);
}

MOORLINE_TEST_MAIN(FileTransferJobTest)

#include "filetransferjobtest.moc"
