#include "app/src/helper/jobsnotificator.h"
#include "app/src/io/jobmanager.h"
#include "tests/support/rig.h"
#include "tests/support/testdaemon.h"

#include <QSignalSpy>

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

    void start() override {}

protected:
    bool doKill() override { return true; }
};

} // namespace

class JobsTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void recordFollowsJobAndOutlivesIt();
    void showsSeveralFilesByTitleAndCount();

private:
    TestDaemon m_daemon{TestDaemon::Loopback};
};

void JobsTest::recordFollowsJobAndOutlivesIt()
{
    JobManager manager;
    const QPointer job = new PuppetJob;
    manager.registerJob(job);
    JobInfo *info = manager.jobs().constFirst();
    QSignalSpy titles(info, &JobInfo::titleChanged);
    QSignalSpy states(info, &JobInfo::stateChanged);
    QCOMPARE(info->progress(), -1.0);

    job->setTotalAmount(KJob::Bytes, 200);
    job->setProcessedAmount(KJob::Bytes, 50);
    job->setProcessedAmount(KJob::Directories, 7);
    Q_EMIT job->description(job, "Title");
    Q_EMIT job->description(job, "Title");
    QCOMPARE(info->progress(), 0.25);
    QCOMPARE(titles.size(), 1);

    job->setTotalAmount(KJob::Bytes, 0);
    QCOMPARE(info->progress(), 1.0);

    info->cancel();
    TRY_VERIFY(job.isNull());
    info->cancel();
    QCOMPARE(states.size(), 1);
    QCOMPARE(info->state(), "canceled");
    QCOMPARE(info->errorString(), "Error 1");
}

void JobsTest::showsSeveralFilesByTitleAndCount()
{
    NotificationServer &screen = Sandbox::machine().notifications();
    JobManager manager;
    auto *job = new PuppetJob;
    manager.registerJob(job);
    const JobsNotificator notificator(&manager);
    QCOMPARE(screen.await("Downloading ...").hints.value("x-nemo-progress").toDouble(), -1.0);

    Q_EMIT job->description(job, "Receiving files");
    job->setTotalAmount(KJob::Files, 3);
    TRY_COMPARE(screen.await("Downloading ...").body, "Receiving files");

    job->kill();
    const ShownNotification outcome = screen.await("Download aborted");
    QCOMPARE(outcome.body, "Receiving files");
    QCOMPARE(outcome.hints,
             QVariantMap({{"x-nemo-item-count", 3}, {"x-nemo-owner", "harbour-moorline"}}));
    QCOMPARE(screen.onScreen().size(), 1);
}

MOORLINE_TEST_MAIN(JobsTest)

#include "jobstest.moc"
