/*
 * Follows KJobs from the user's side: through the JobInfo records that a JobManager keeps, and
 * through the notifications that a JobsNotificator puts on the sandbox's screen. Some tests move a
 * puppet job by hand, others run uploads and downloads with a peer or a local stream at the far
 * end. A job is registered before it starts, and the test then waits until it deletes itself or
 * its record leaves the running state. The screen is shared by the whole program, so the tests
 * that loop over data rows dismiss what is left on it first.
 */
#include "app/src/helper/jobsnotificator.h"
#include "app/src/io/jobmanager.h"
#include "core/backends/lan/compositeuploadjob.h"
#include "core/backends/lan/uploadjob.h"
#include "pluginscommon/downloadjob.h"
#include "tests/support/clienttest.h"

#include <QBuffer>
#include <QDir>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTemporaryDir>

#include <list>

using namespace Moorline;

namespace {

/// A job that does what the test tells it to.
class PuppetJob : public KJob
{
public:
    using KJob::emitResult;
    using KJob::setError;
    using KJob::setProcessedAmount;
    using KJob::setTotalAmount;

    // Does nothing, so amounts, texts and the end of the job come from the test alone.
    void start() override {}

protected:
    // Agreeing here lets KJob::kill() go through: it sets KilledJobError, which is 1, and finishes
    // the job, which then deletes itself.
    bool doKill() override { return true; }
};

constexpr char Share[] = "tethra.share.request";

// Takes the size apart from the device, so a packet can also be made for something without
// contents, such as a folder with size 0.
NetworkPacket sharedFile(const QString &name, const QSharedPointer<QIODevice> &contents,
                         qint64 size)
{
    NetworkPacket np(Share, {{"filename", name}});
    np.setPayload(contents, size);
    return np;
}

NetworkPacket sharedFile(const QString &name, int size)
{
    // The buffer goes out unopened. Uploads of it succeed below, so opening it is up to the
    // sending side, unlike with the CopyJob in startFailingJob().
    return sharedFile(name, openBuffer(randomBytes(size), QIODevice::NotOpen), size);
}

} // namespace

class JobsTest : public ClientTest
{
    Q_OBJECT

private Q_SLOTS:
    void recordFollowsJobAndOutlivesIt();
    void takesAmountsSetBeforeRegistration();
    void showsSeveralFilesByTitleAndCount();
    void namesWhatIsUploadedAndToWhom_data();
    void namesWhatIsUploadedAndToWhom();
    void showsWhyTransferFailed_data();
    void showsWhyTransferFailed();
    void namesDownloadAsStored_data();
    void namesDownloadAsStored();

private:
    /// Starts an upload as the link does: with its first file, then the others join it.
    CompositeUploadJob *startUpload(JobManager &manager, const QString &deviceId,
                                    const QList<NetworkPacket> &files);
    /// A job, registered and started, that fails in the way that the test's data tag names.
    KJob *startFailingJob(JobManager &manager);

    // Lives as long as the test object, so what one data row writes is still there for the next.
    QTemporaryDir m_folder;
    // Receiving end of the payload in the rows that are cut off. The next such row replaces it,
    // which deletes the old socket and its connections.
    std::unique_ptr<QSslSocket> m_payloadSocket;
};

CompositeUploadJob *JobsTest::startUpload(JobManager &manager, const QString &deviceId,
                                          const QList<NetworkPacket> &files)
{
    // Nobody here owns the job: a KJob deletes itself once it has finished, and
    // showsWhyTransferFailed() waits for just that.
    auto *job = new CompositeUploadJob(deviceId, Sandbox::machine().address(),
                                       CompositeUploadJob::Kind::Attachment);
    // The list must not be empty, as constFirst() needs an element.
    job->addSubjob(new UploadJob(files.constFirst()));
    // Where the job registers with the daemon's tracker, which here is not a job manager.
    manager.registerJob(job);
    job->start();
    // These join a job that is already started. With a single file mid(1) is empty and nothing is
    // added.
    for (const NetworkPacket &np : files.mid(1))
        job->addSubjob(new UploadJob(np));
    return job;
}

// The tag is compared literally. A row that is renamed in showsWhyTransferFailed_data() but not
// here would end up in the last branch, with the CopyJob.
KJob *JobsTest::startFailingJob(JobManager &manager)
{
    const QString mishap = QTest::currentDataTag();
    // The expected text ends in the id "gone", whereas the rows for "desk" expect the device's
    // name, Desk.
    if (mishap == "device gone")
        return startUpload(manager, "gone", {sharedFile("a", 10)});
    if (mishap == "not a regular file") {
        // A QFile can name a directory, and the upload has to turn it down as not being a regular
        // file.
        const auto folder = QSharedPointer<QFile>::create(m_folder.path());
        return startUpload(manager, "desk", {sharedFile("folder", folder, 0)});
    }
    if (mishap.endsWith("cut off")) {
        // 32 MB are more than the socket buffers on the way usually hold, so the sender cannot be
        // through when the peer breaks off. The second file would be tiny and serves to change the
        // text from a name to a count.
        QList<NetworkPacket> files{sharedFile("a", 32'000'000)};
        if (mishap.startsWith("two"))
            files.append(sharedFile("b", 10));
        KJob *job = startUpload(manager, "desk", files);
        m_payloadSocket = peer().connectToPayload(peer().takePacket(Share));
        // With room for one byte the socket stops reading, and the sender soon has to wait. The
        // limit is set once the connection is encrypted, so it does not apply to the handshake.
        connect(m_payloadSocket.get(), &QSslSocket::encrypted, this,
                [this] { m_payloadSocket->setReadBufferSize(1); });
        // Contents must have begun to arrive, or the row would test a connection that was never
        // used instead of one lost midway.
        if (!waitUntil([this] { return m_payloadSocket->bytesAvailable() > 0; }))
            failTest("Nothing is sent");
        // Unlike a normal disconnect, abort() drops the connection at once and does not wait for
        // pending data.
        m_payloadSocket->abort();
        return job;
    }

    KJob *job = nullptr;
    if (mishap == "no folder for download") {
        // A plain file stands where the download needs a folder, so nothing can be created at
        // "file/a" below it.
        const QString file = writeFile(m_folder.filePath("file"), {});
        job = new DownloadJob("desk", openBuffer("abc", QIODevice::ReadOnly), file + "/a", 3);
    } else if (mishap == "download cut short") {
        // Three bytes arrive where ten are announced, which makes the stream end early.
        job = new DownloadJob("desk", openBuffer("abc", QIODevice::ReadOnly),
                              m_folder.filePath("a"), 10);
    } else {
        // The source is not open for reading. The message expected for this job is the bare one,
        // without the "Could not receive" that a DownloadJob puts before it.
        job = new CopyJob("desk", openBuffer("abc", QIODevice::NotOpen),
                          openBuffer({}, QIODevice::WriteOnly), 3);
    }
    // Comes before start(), so there is a record even if the job fails right away.
    manager.registerJob(job);
    job->start();
    return job;
}

void JobsTest::recordFollowsJobAndOutlivesIt()
{
    JobManager manager;
    const QPointer job = new PuppetJob;
    manager.registerJob(job);
    // Belongs to the manager and not to the job, which is why it may still be used below after the
    // job is gone.
    JobInfo *info = manager.jobs().constFirst();
    QSignalSpy titles(info, &JobInfo::titleChanged);
    QSignalSpy states(info, &JobInfo::stateChanged);
    // No amount is known yet, which the record gives as -1 and not as 0.
    QCOMPARE(info->progress(), -1.0);

    job->setTotalAmount(KJob::Bytes, 200);
    job->setProcessedAmount(KJob::Bytes, 50);
    // Directories must not enter the progress: 50 of 200 bytes make 0.25, whatever the 7 says.
    job->setProcessedAmount(KJob::Directories, 7);
    Q_EMIT job->description(job, "Title");
    // The same title again is no change, so the spy must count one signal for the two.
    Q_EMIT job->description(job, "Title");
    QCOMPARE(info->progress(), 0.25);
    QCOMPARE(titles.size(), 1);

    // A total of zero counts as complete, where a plain division would have no result.
    job->setTotalAmount(KJob::Bytes, 0);
    QCOMPARE(info->progress(), 1.0);

    info->cancel();
    // A finished KJob is deleted through the event loop, so this has to be retried and cannot be
    // checked at once.
    TRY_VERIFY(job.isNull());
    // There is no job left to cancel. The call must do no harm and must not report another change
    // of state.
    info->cancel();
    QCOMPARE(states.size(), 1);
    QCOMPARE(info->state(), "canceled");
    // The puppet sets no error text, so the record has to supply one of its own, with the number
    // of KilledJobError.
    QCOMPARE(info->errorString(), "The transfer ended without saying why (error 1)");
}

void JobsTest::takesAmountsSetBeforeRegistration()
{
    JobManager manager;
    // These jobs never finish and so never delete themselves, which allows them on the stack.
    // Being declared after the manager, they are destroyed before it.
    PuppetJob silent;
    PuppetJob counted;
    counted.setTotalAmount(KJob::Files, 1);
    PuppetJob underWay;
    underWay.setTotalAmount(KJob::Bytes, 200);
    underWay.setProcessedAmount(KJob::Bytes, 50);
    for (KJob *job : {static_cast<KJob *>(&silent), static_cast<KJob *>(&counted),
                      static_cast<KJob *>(&underWay)})
        manager.registerJob(job);

    // The records come in the order of registration, which the indexes below rely on.
    const QList<JobInfo *> records = manager.jobs();
    QCOMPARE(records[0]->progress(), -1.0);
    QCOMPARE(records[0]->totalFiles(), -1);
    // Its one file is empty.
    QCOMPARE(records[1]->progress(), 1.0);
    QCOMPARE(records[1]->totalFiles(), 1);
    // Bytes say nothing about files: the progress is 50 of 200, yet the number of files stays
    // unknown.
    QCOMPARE(records[2]->progress(), 0.25);
    QCOMPARE(records[2]->totalFiles(), -1);
}

void JobsTest::showsSeveralFilesByTitleAndCount()
{
    NotificationServer &screen = Sandbox::machine().notifications();
    JobManager manager;
    auto *job = new PuppetJob;
    manager.registerJob(job);
    // Comes after registerJob(), so it also has to take up a job that the manager already has.
    const JobsNotificator notificator(&manager);
    QCOMPARE(screen.await("Downloading ...").hints.value("x-nemo-progress").toDouble(), -1.0);

    Q_EMIT job->description(job, "Receiving files");
    job->setTotalAmount(KJob::Files, 3);
    // The notification is already on screen under this summary, so its text has to be polled until
    // the update arrives.
    TRY_COMPARE(screen.await("Downloading ...").body, "Receiving files");

    job->kill();
    const ShownNotification outcome = screen.await("Download aborted");
    QCOMPARE(outcome.body, "Receiving files");
    // Compares the whole map, so a progress hint left from the running transfer would fail here.
    QCOMPARE(outcome.hints,
             QVariantMap({{"x-nemo-item-count", 3}, {"x-nemo-owner", "harbour-moorline"}}));
    // The outcome takes the place of the progress notification and does not join it.
    QCOMPARE(screen.onScreen().size(), 1);
}

void JobsTest::namesWhatIsUploadedAndToWhom_data()
{
    QTest::addColumn<int>("files");
    QTest::addColumn<QString>("body");
    QTest::addColumn<QVariant>("itemCount");

    // A single file is named and not counted, hence an item count of 0.
    QTest::newRow("one file") << 1 << "report.pdf to Desk" << QVariant(0);
    QTest::newRow("three files") << 3 << "3 files to Desk" << QVariant(3);
}

void JobsTest::namesWhatIsUploadedAndToWhom()
{
    QFETCH(int, files);
    QFETCH(QString, body);
    QFETCH(QVariant, itemCount);
    NotificationServer &screen = Sandbox::machine().notifications();
    screen.dismissAll();
    JobManager manager;
    const JobsNotificator notificator(&manager);

    QList<NetworkPacket> packets;
    // Just the first file has the name that the first row expects. With three files no name may
    // appear, only their number.
    for (int i = 0; i < files; ++i)
        packets.append(sharedFile(i == 0 ? "report.pdf" : "other", 10));
    startUpload(manager, "desk", packets);
    // With three files the text may at first speak of one, as the others join after registration.
    TRY_COMPARE(screen.await("Uploading ...").body, body);
    QCOMPARE(screen.await("Uploading ...").hints.value("x-nemo-item-count"), itemCount);

    // Each file has its own packet and payload, and the peer has to fetch them all before the
    // upload can succeed.
    for (int i = 0; i < files; ++i)
        peer().fetchPayload(peer().takePacket(Share));
    const ShownNotification outcome = screen.await("Upload succeeded");
    QCOMPARE(outcome.body, body);
    QCOMPARE(outcome.hints.value("x-nemo-preview-body").toString(), body);
    QCOMPARE(screen.onScreen().size(), 1);
}

void JobsTest::showsWhyTransferFailed_data()
{
    QTest::addColumn<QString>("summary");
    QTest::addColumn<QString>("body");

    // Several may fail at once, so each names what it ends, and the device where it knows it.
    QTest::newRow("device gone") << "Upload failed"
                                 << "Could not send a to gone: Failed to send packet to gone";
    QTest::newRow("cut off") << "Upload failed"
                             << "Could not send a to Desk: The device closed the connection "
                                "before the file was sent";
    QTest::newRow("two files cut off") << "Upload failed"
                                       << "Could not send 2 files to Desk: The device closed the "
                                          "connection before the file was sent";
    QTest::newRow("not a regular file")
        << "Upload failed"
        << "Could not send folder to Desk: Could not read folder: Not a regular file";
    QTest::newRow("no folder for download") << "Download failed"
                                            << "Could not receive a: Cannot create destination "
                                               "folder";
    QTest::newRow("download cut short")
        << "Download failed"
        << "Could not receive a: Early end of input stream: The transfer failed";
    QTest::newRow("unreadable source") << "Download failed"
                                       << "Input stream is not readable.";
}

void JobsTest::showsWhyTransferFailed()
{
    QFETCH(QString, summary);
    QFETCH(QString, body);
    NotificationServer &screen = Sandbox::machine().notifications();
    // Several rows share a summary such as "Upload failed". Without this, await() could find the
    // notification of the row before.
    screen.dismissAll();
    JobManager manager;
    const JobsNotificator notificator(&manager);

    const QPointer job = startFailingJob(manager);
    TRY_VERIFY(job.isNull());
    // The record must give the same text as the notification, and must still do so when the job is
    // gone.
    QCOMPARE(manager.jobs().constFirst()->errorString(), body);
    const ShownNotification outcome = screen.await(summary);
    QCOMPARE(outcome.body, body);
    QCOMPARE(outcome.hints.value("x-nemo-preview-body").toString(), body);
}

void JobsTest::namesDownloadAsStored_data()
{
    QTest::addColumn<qint64>("announced");
    QTest::addColumn<bool>("isKilled");
    QTest::addColumn<QString>("stored");

    // The payload has 8 bytes. With 8 announced it is complete, and as report.pdf exists already,
    // it is stored under the next free name. With 9 announced one byte is missing, and the partial
    // file is what remains. After a kill the target is still the name that was asked for.
    QTest::newRow("whole") << qint64(8) << false << "report (1).pdf";
    QTest::newRow("cut") << qint64(9) << false << "report.pdf.part";
    QTest::newRow("killed") << qint64(9) << true << "report.pdf";
}

void JobsTest::namesDownloadAsStored()
{
    QFETCH(qint64, announced);
    QFETCH(bool, isKilled);
    QFETCH(QString, stored);

    QDir folder(Sandbox::machine().downloadPath("jobs"));
    // A file stored by the row before would change which name is free, so each row begins with
    // nothing but the earlier report.pdf.
    folder.removeRecursively();
    writeFile(folder.filePath("report.pdf"), "earlier");

    PayloadServer payload;
    payload.write("contents");
    // Left open, the stream keeps the download waiting for its ninth byte, so it is still running
    // when it is killed.
    if (!isKilled)
        payload.finish();
    auto *job =
        new DownloadJob("desk", payload.connectClient(), folder.filePath("report.pdf"), announced);
    JobManager manager;
    manager.registerJob(job);
    const JobInfo *info = manager.jobs().constFirst();
    job->start();

    if (isKilled) {
        // Once the bytes are in the partial file, the kill is sure to hit a transfer under way.
        TRY_COMPARE(readFile(folder.filePath("report.pdf.part")), "contents");
        job->kill();
    }
    // Asks the record and not the job, which may have deleted itself by now.
    TRY_VERIFY(info->state() != JobInfo::Running);
    QCOMPARE(info->target().fileName(), stored);
}

MOORLINE_TEST_MAIN(JobsTest)

#include "jobstest.moc"
