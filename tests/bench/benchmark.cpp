/*
 * Measures speed, delay, memory and processor time of Moorline on a test host and prints each
 * figure, some with a target. Transfers are set against socat, run between the same two machines,
 * so that the ratios depend less on the computer. Most times are medians of a few runs, and each
 * run removes its files and notifications so that the next starts from the same state. Work that
 * does not end aborts the program, while a missed target is only printed. start() quits the
 * application of the shared host, and initTestCase() must have written the large file and the
 * credentials before any transfer.
 */
#include "tests/support/busspy.h"
#include "tests/support/contactsdatabase.h"
#include "tests/support/delayedlink.h"
#include "tests/support/pairedtest.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QPoint>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QUdpSocket>

#include <cstdio>
#include <ctime>

namespace {

constexpr char Share[] = "tethra.share.request";
constexpr qint64 MiB = 1024 * 1024;
constexpr qint64 GiB = 1024 * MiB;
constexpr int SocatPort = 4000;
constexpr int LongWaitMs = 300'000;
// With three runs, the median ignores one outlier in either direction.
constexpr int Repetitions = 3;
/// What a phone's wireless network adds, each way.
constexpr std::chrono::milliseconds LinkDelay(10);
constexpr int LinkPort = 1716;

// Tells on which side of the target a value is good.
enum Bound { AtLeast, AtMost };

void print(const QString &what, double value, const QString &unit)
{
    std::printf("%-58s %10.2f %s\n", qPrintable(what), value, qPrintable(unit));
    // Shows each figure at once, and keeps it if a later qFatal() aborts the program, which would
    // lose what is still buffered.
    std::fflush(stdout);
}

void print(const QString &what, double value, const QString &unit, Bound bound, double target)
{
    // A value equal to the target meets it. With AtLeast and 0.8, a ratio of 0.80 is met and 0.79
    // is missed.
    const bool isMet = bound == AtLeast ? value >= target : value <= target;
    print(what, value,
          QString("%1 target: at %2 %3, %4")
              .arg(unit, -6)
              .arg(bound == AtLeast ? "least" : "most")
              .arg(target)
              .arg(isMet ? "met" : "MISSED"));
}

double millisecondsOf(const std::function<void()> &work)
{
    QElapsedTimer timer;
    timer.start();
    work();
    return double(timer.nsecsElapsed()) / 1e6;
}

// Takes a copy, so the caller's values keep their order. The rank is rounded down: of 3 values, 50
// percent gives index 1, and of 1000 values, 99 percent gives 999 * 99 / 100 = 989. An even number
// of values yields the lower of the two in the middle, and an empty list yields 0.
double percentile(QVector<double> values, int percent)
{
    std::sort(values.begin(), values.end());
    return values.value((values.size() - 1) * percent / 100);
}

double medianOf(const std::function<double()> &measure)
{
    QVector<double> values(Repetitions);
    std::generate(values.begin(), values.end(), measure);
    return percentile(values, 50);
}

/// The run that other processes disturbed least.
double fastestOf(const std::function<double()> &measure, int repetitions)
{
    QVector<double> values(repetitions);
    std::generate(values.begin(), values.end(), measure);
    // Zero percent is index 0 of the sorted values, the smallest.
    return percentile(values, 0);
}

void await(const std::function<bool()> &condition)
{
    // Going on after a timeout would print a time that measures nothing, so the program stops
    // here.
    if (!waitUntil(condition, LongWaitMs))
        qFatal("The measured work does not end");
}

void awaitSuccess(Process &process)
{
    // The output is read only if socat failed. Otherwise it stays in the buffer for
    // processorSecondsOfSocat().
    await([&process] { return process.state() == QProcess::NotRunning; });
    if (process.exitCode() != 0)
        qFatal("socat failed: %s", process.readAll().constData());
}

void awaitListening(Process &socat)
{
    // Peeks instead of reading, since the processor times at the end of the same output are still
    // needed. The line appears because serving() passes "-d" twice.
    await([&socat] { return socat.peek(4096).contains("listening on"); });
}

std::unique_ptr<Process> launchHere(const QStringList &socatArguments)
{
    auto process = std::make_unique<Process>();
    // socat writes its messages to the error output, and awaitListening() and awaitSuccess() look
    // for them in the standard output.
    process->setProcessChannelMode(QProcess::MergedChannels);
    process->start("socat", socatArguments);
    return process;
}

/// Runs socat under a shell that writes, last, the processor time that socat took.
QStringList timedSocat(const QStringList &socatArguments)
{
    // The last "socat" becomes $0 of the shell, so that "$@" starts with the first real argument.
    // The exit status is saved because the command times would overwrite it, and awaitSuccess()
    // checks it.
    return QStringList{"-c", R"(socat "$@"; status=$?; times; exit $status)", "socat"}
         + socatArguments;
}

/// User and system time of the socat of timedSocat(), which has ended, in seconds.
double processorSecondsOfSocat(Process &shell)
{
    // The shell's own times, then those of its children, as "0m1.250000s 0m0.370000s".
    const QRegularExpression children(R"((\d+)m([\d.]+)s (\d+)m([\d.]+)s\s*$)");
    // The pattern is tied to the end of the output, so it takes the last line, that of the
    // children, and skips the messages of socat before it.
    const QRegularExpressionMatch times = children.match(QString::fromLocal8Bit(shell.readAll()));
    if (!times.hasMatch())
        qFatal("socat's processor time is not known");
    // "0m1.250000s 0m0.370000s" gives 0 * 60 + 1.25 + 0 * 60 + 0.37 = 1.62 seconds.
    return times.captured(1).toDouble() * 60 + times.captured(2).toDouble()
         + times.captured(3).toDouble() * 60 + times.captured(4).toDouble();
}

/// User and system time of a running process and all its threads, in milliseconds.
std::function<double()> processorMsOf(qint64 processId)
{
    // The clock belongs to this process, so the returned function must not be used after the
    // process has ended or been started anew.
    clockid_t clock{};
    if (::clock_getcpuclockid(pid_t(processId), &clock) != 0)
        qFatal("The process has no processor clock");
    return [clock] {
        timespec time{};
        ::clock_gettime(clock, &time);
        // A reading of 1 s and 500,000,000 ns gives 1500 ms. Only the difference between two
        // readings tells what a piece of work took.
        return double(time.tv_sec) * 1e3 + double(time.tv_nsec) / 1e6;
    };
}

double median(const QVector<double> &values)
{
    return percentile(values, 50);
}

/// Removes the copy too.
void requireWholeCopy(const QString &path)
{
    // Checks the size and not the contents. Removing the file makes sure that the next run cannot
    // pass with the copy of this one.
    if (QFileInfo(path).size() != GiB || !QFile::remove(path))
        qFatal("The copy is not complete");
}

} // namespace

/// Moorline runs on a test host. The other host is the sandbox itself, with the scripted peer and
/// socat, which is both the reference and a partner that is fast enough not to be the limit.
class Benchmark : public PairedTest
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();

    void largeFile();
    void smallFiles();
    void smallFilesOverDelayedLink();
    void pointerDelay();
    void packetBursts();
    void contacts();
    void start();
    void idle();

private:
    QStringList serving(const QString &file, const QString &options = {}) const;
    QStringList fetching(const QHostAddress &address, int port) const;
    double moorlineProcessorSeconds(const std::function<void()> &work);
    std::pair<double, double> smallFilesTimes();
    double smallFilesReceiveTime();
    double roundTripMs();
    double socatTime();
    double receiveTime();
    std::unique_ptr<Process> beginUpload();
    double sendTime();
    // The function gets the number of delays measured so far and decides whether to measure
    // another.
    QVector<double> pointerDelays(const std::function<bool(int count)> &goesOn);
    void awaitOutcome(const QString &summary);
    double memoryMiB(const QString &field);

    // Private key and certificate in one file, which both ends of socat present.
    const QString m_credentials = Sandbox::machine().homePath("peer.pem");
    const QString m_large = Sandbox::machine().homePath("large");
    const QString m_copy = Sandbox::machine().homePath("copy");
    /// Processor seconds for each transfer of 1 GiB, by who took them.
    QVector<double> m_socatSending;
    // These four lists grow by one value with each run of socatTime(), receiveTime() or
    // sendTime(), and largeFile() prints their medians.
    QVector<double> m_socatReceiving;
    QVector<double> m_moorlineSending;
    QVector<double> m_moorlineReceiving;
};

// The work must include waiting for its end on the host, or the processor time spent after it
// returns is not counted.
double Benchmark::moorlineProcessorSeconds(const std::function<void()> &work)
{
    const auto processorMs = processorMsOf(host().processId());
    const double before = processorMs();
    work();
    return (processorMs() - before) / 1e3;
}

// The options replace "verify=0" and are appended directly to the certificate's path, so they must
// begin with a comma. "-U" lets data flow from the file to the connection only, and "reuseaddr"
// lets the next run take the same port at once.
QStringList Benchmark::serving(const QString &file, const QString &options) const
{
    return {"-d",
            "-d",
            "-b262144",
            "-U",
            QString("OPENSSL-LISTEN:%1,reuseaddr,cert=%2%3")
                .arg(SocatPort)
                .arg(m_credentials, options.isEmpty() ? ",verify=0" : options),
            "OPEN:" + file};
}

// "-u" is the opposite direction to serving(), from the connection to the file. Both use blocks of
// 262144 bytes, which is 256 KiB, so neither end is favoured.
QStringList Benchmark::fetching(const QHostAddress &address, int port) const
{
    return {"-b262144", "-u",
            QString("OPENSSL:%1:%2,verify=0,cert=%3")
                .arg(address.toString())
                .arg(port)
                .arg(m_credentials),
            "CREATE:" + m_copy};
}

void Benchmark::awaitOutcome(const QString &summary)
{
    await([&] { return host().notifications().summariesOnScreen().contains(summary); });
    // The next run waits for the same summary and would otherwise find the old one and end too
    // early.
    host().notifications().dismissAll();
}

double Benchmark::memoryMiB(const QString &field)
{
    // The kernel gives these fields in KiB.
    return double(host().statusValue(field)) / 1024;
}

// The reference for both directions: socat serves the file in the sandbox and another socat
// fetches it on the host. One run yields the time, and the processor time of sender and receiver
// apart.
double Benchmark::socatTime()
{
    const auto server = std::make_unique<Process>();
    server->setProcessChannelMode(QProcess::MergedChannels);
    server->start("sh", timedSocat(serving(m_large)));
    // Only now may the client start, since it would fail if nobody listened yet. The wait is not
    // part of the measured time.
    awaitListening(*server);
    std::unique_ptr<Process> client;
    const double time = millisecondsOf([&] {
        client = host().launch("sh", timedSocat(fetching(Sandbox::machine().address(), SocatPort)));
        awaitSuccess(*client);
    });
    // The server's shell writes its processor times after socat has ended, so it must be finished
    // before they are read.
    awaitSuccess(*server);
    m_socatSending.append(processorSecondsOfSocat(*server));
    m_socatReceiving.append(processorSecondsOfSocat(*client));
    requireWholeCopy(m_copy);
    return time;
}

// The file comes from socat, but the peer announces it with socat's port, so Moorline fetches it
// from there. The time runs from the announcement to the notification of success.
double Benchmark::receiveTime()
{
    const auto server = launchHere(serving(m_large));
    awaitListening(*server);
    double time = 0;
    m_moorlineReceiving.append(moorlineProcessorSeconds([&] {
        time = millisecondsOf([this] {
            peer().sendAnnouncement(Share, {{"filename", "large"}}, GiB, SocatPort);
            awaitOutcome("Download succeeded");
        });
    }));
    // The download is stored under the name that was announced.
    requireWholeCopy(host().downloadPath("large"));
    return time;
}

// Starts an upload and returns while it runs. Moorline opens a port for the file and names it in
// the announcement, and the returned socat fetches from that port. The caller must wait for the
// process and remove the copy.
std::unique_ptr<Process> Benchmark::beginUpload()
{
    plugin("share").call("shareUrl", QUrl::fromLocalFile(m_large).toString());
    const QJsonObject announcement = peer().takePacket(Share);
    return launchHere(
        fetching(host().address(), announcement["payloadTransferInfo"]["port"].toInt()));
}

double Benchmark::sendTime()
{
    double time = 0;
    m_moorlineSending.append(moorlineProcessorSeconds([&] {
        // The time ends when socat has the whole file. Waiting for the notification lies outside
        // it but within the processor time, so that Moorline's closing work is counted.
        time = millisecondsOf([this] { awaitSuccess(*beginUpload()); });
        awaitOutcome("Upload succeeded");
    }));
    requireWholeCopy(m_copy);
    return time;
}

QVector<double> Benchmark::pointerDelays(const std::function<bool(int count)> &goesOn)
{
    const BusObject control = plugin("remotecontrol");
    QVector<double> delays;
    while (goesOn(delays.size())) {
        delays.append(millisecondsOf([&] {
            // Sends the call without waiting for a reply, so the delay covers just the way from
            // the call to the packet at the peer.
            control.bus.send(QDBusMessage::createMethodCall(control.service, control.path,
                                                            control.interface, "moveCursor")
                             << QPoint(1, 1));
            peer().takePacket("tethra.mousepad.request");
        }));
        // About the rate of a finger on a screen.
        QTest::qWait(4);
    }
    return delays;
}

void Benchmark::initTestCase()
{
    const Credentials credentials = ScriptedPeer().credentials();
    writeFile(m_credentials, credentials.key.toPem() + credentials.certificate.toPem());

    QFile large(m_large);
    QVERIFY(large.open(QIODevice::WriteOnly));
    // Random bytes cannot be compressed on the way. The block of 16 MiB is written 64 times to
    // make 1 GiB.
    const QByteArray block = randomBytes(16 * MiB);
    while (large.size() < GiB)
        QCOMPARE(large.write(block), block.size());
}

void Benchmark::largeFile()
{
    // The file has 1024 MiB and the time is in milliseconds, so 2048 ms give 1024 * 1000 / 2048 =
    // 500 MiB/s.
    const auto speed = [](double milliseconds) { return 1024 * 1000 / milliseconds; };
    // Must be read before the transfers, as it is the base from which their peak is counted below.
    const double idleMemory = memoryMiB("VmRSS");

    const double reference = speed(medianOf([this] { return socatTime(); }));
    const double receiving = speed(medianOf([this] { return receiveTime(); }));
    const double sending = speed(medianOf([this] { return sendTime(); }));

    print("1 GiB with socat", reference, "MiB/s");
    print("1 GiB received", receiving, "MiB/s");
    print("  against socat", receiving / reference, "times", AtLeast, 0.8);
    print("1 GiB sent", sending, "MiB/s");
    print("  against socat", sending / reference, "times", AtLeast, 0.8);
    // On a phone, processor time is battery. The file is 1 GiB, so seconds are seconds per GiB.
    print("Processor time of socat sending", median(m_socatSending), "s/GiB");
    print("Processor time of Moorline sending", median(m_moorlineSending), "s/GiB");
    print("  against socat", median(m_moorlineSending) / median(m_socatSending), "times");
    print("Processor time of socat receiving", median(m_socatReceiving), "s/GiB");
    print("Processor time of Moorline receiving", median(m_moorlineReceiving), "s/GiB");
    print("  against socat", median(m_moorlineReceiving) / median(m_socatReceiving), "times");
    print("Memory before these transfers", idleMemory, "MiB");
    // VmHWM is the highest resident memory since the process started, so it still shows the peak
    // after the transfers are over.
    print("  more at their peak", memoryMiB("VmHWM") - idleMemory, "MiB", AtMost, 16);
}

/// The median times of 200 bare mutual-TLS connections that each fetch a small file, and of
/// sending as many such files.
std::pair<double, double> Benchmark::smallFilesTimes()
{
    constexpr int Count = 200;
    const QByteArray contents = randomBytes(4096);
    const QString file = writeFile(host().homePath("small"), contents);
    const auto fetchAll = [&](const std::function<QJsonObject()> &nextAnnouncement) {
        // A failing QCOMPARE leaves only this lambda, so the loop must check for it too, or each
        // file left would be tried in vain.
        for (int i = 0; i < Count && !QTest::currentTestFailed(); ++i)
            QCOMPARE(peer().fetchPayload(nextAnnouncement()), contents);
    };

    // The server runs on the host, so the reference takes the same direction as the files that
    // Moorline sends. "fork" serves each connection in a process of its own, and "verify=1"
    // demands the peer's certificate, which makes the TLS mutual.
    const auto server =
        host().launch("socat", serving(file, ",fork,nodelay,verify=1,cafile=" + m_credentials));
    awaitListening(*server);
    const double reference = medianOf([&] {
        return millisecondsOf([&] {
            fetchAll([] {
                return QJsonObject{{"payloadTransferInfo", QJsonObject{{"port", SocatPort}}}};
            });
        });
    });

    // The same small file 200 times, so reading from the disk hardly counts.
    const QStringList urls = QVector<QString>(Count, QUrl::fromLocalFile(file).toString()).toList();
    const double sending = medianOf([&] {
        return millisecondsOf([&] {
            // One call hands over all the files. The peer then takes one announcement after the
            // other and fetches each before it looks at the next.
            plugin("share").call("shareUrls", urls);
            fetchAll([this] { return peer().takePacket(Share); });
            awaitOutcome("Upload succeeded");
        });
    });
    return {reference, sending};
}

/// A TCP connection is made in one round trip.
double Benchmark::roundTripMs()
{
    return medianOf([this] {
        QTcpSocket socket;
        // Making and closing the socket stay outside the time, which leaves the connection alone.
        return millisecondsOf([&] {
            socket.connectToHost(host().address(), LinkPort);
            if (!socket.waitForConnected(LongWaitMs))
                qFatal("The host cannot be reached");
        });
    });
}

void Benchmark::smallFiles()
{
    const auto [reference, sending] = smallFilesTimes();
    print("200 bare mutual-TLS connections of 4 KiB", reference, "ms");
    print("200 files of 4 KiB sent", sending, "ms");
    print("  against the bare connections", sending / reference, "times", AtMost, 3);
    const double receiving = smallFilesReceiveTime();
    print("200 files of 4 KiB received, announced at once", receiving, "ms");
    print("  against the bare connections", receiving / reference, "times");
}

/// The median time until 200 files of 4 KiB, announced in one burst, are stored.
double Benchmark::smallFilesReceiveTime()
{
    static constexpr int Count = 200;
    const QByteArray contents = randomBytes(4096);
    return medianOf([&] {
        // The servers must live until all files are stored, since each holds the contents of one.
        // They are destroyed after the time has been taken.
        std::vector<std::unique_ptr<PayloadServer>> servers;
        const double time = millisecondsOf([&] {
            for (int i = 0; i < Count; ++i) {
                // Announces without waiting for the file before. The names run from small0 to
                // small199, so no download meets a file of the same name.
                servers.emplace_back(peer().announcePayload(
                    Share, {{"filename", "small" + QString::number(i)}}, contents.size()));
                servers.back()->write(contents);
                servers.back()->finish();
            }
            await([this] { return filesBelow(host().downloadPath()).size() == Count; });
        });
        // The end of a run is found by counting files, so the folder has to be empty for the next
        // one.
        QDir(host().downloadPath()).removeRecursively();
        host().notifications().dismissAll();
        return time;
    });
}

void Benchmark::smallFilesOverDelayedLink()
{
    const double undelayed = roundTripMs();
    // The round trip has to be measured once before this line and once after it. With 10 ms each
    // way, the second should be about 20 ms longer, which shows that the delay is in force.
    const DelayedLink link(host(), LinkDelay);
    const double delayed = roundTripMs();
    print("Round trip, plain link", undelayed, "ms");
    print("Round trip, link with 10 ms of delay each way", delayed, "ms");

    const auto [reference, sending] = smallFilesTimes();
    print("200 bare mutual-TLS connections of 4 KiB, delayed link", reference, "ms");
    print("200 files of 4 KiB sent, delayed link", sending, "ms");
    print("  against the bare connections", sending / reference, "times", AtMost, 1.5);
}

void Benchmark::pointerDelay()
{
    const QVector<double> idle = pointerDelays([](int count) { return count < 1000; });

    const auto receiver = beginUpload();
    // Measures for as long as the upload runs, so the number of values depends on its speed.
    const QVector<double> loaded =
        pointerDelays([&receiver](int) { return receiver->state() != QProcess::NotRunning; });
    requireWholeCopy(m_copy);

    print("Pointer move from call to peer, idle, median", percentile(idle, 50), "ms");
    print("  99th percentile", percentile(idle, 99), "ms");
    print("Pointer move during a 1 GiB upload, median", percentile(loaded, 50), "ms");
    print("  99th percentile", percentile(loaded, 99), "ms");
    // Compares the slow ends of both series. With 1.2 ms idle and 2.9 ms under load, the result is
    // 1.7 ms, which meets the target.
    print("  more than idle", percentile(loaded, 99) - percentile(idle, 99), "ms", AtMost, 2);
}

void Benchmark::packetBursts()
{
    BusSpy echoes(plugin("remotekeyboard"), "keyPressReceived");
    const auto burstTime = [&](int count) {
        // Each packet is one line of JSON, and the line break at its end separates it from the
        // next in the repeated text.
        const QByteArray line = R"({"id":"1","type":"tethra.mousepad.echo",)"
                                R"("body":{"isAck":true,"key":"a"}})"
                                "\n";
        return medianOf([&] {
            return millisecondsOf([&] {
                peer().sendRaw(line.repeated(count));
                // An echo is handled once its signal is out on the bus. The answer to a packet
                // that came after them can overtake the last signals of a short burst.
                await([&] { return echoes.size() >= count; });
                // The next run waits for the count to be reached again and must begin at zero.
                echoes.clear();
            });
        });
    };

    const double small = burstTime(1'000);
    const double large = burstTime(10'000);
    print("Burst of 1,000 packets", small, "ms");
    print("Burst of 10,000 packets", large, "ms");
    // Ten times the packets may take up to twelve times as long. Work that grows with the square
    // of the number would come near a hundred.
    print("  against 1,000", large / small, "times", AtMost, 12);
}

void Benchmark::contacts()
{
    // On a busy machine a few milliseconds of another process would decide the ratio of two short
    // times.
    constexpr int ContactsRepetitions = 9;

    ContactsDatabase database(host());
    const auto answerTime = [&](int count) {
        // Both tables are emptied first, so that the database holds exactly the given number of
        // contacts. It is filled once and then asked nine times.
        database.execute("DELETE FROM Contacts");
        database.execute("DELETE FROM PhoneNumbers");
        database.add(ContactsDatabase::generate(count));
        return fastestOf(
            [&] {
                return millisecondsOf([&] {
                    peer().send("tethra.contacts.request_all_uids_timestamps");
                    // The second request depends on the first: it asks for the cards of just those
                    // identifiers that the answer listed.
                    const QJsonValue uids =
                        peer().takeBody("tethra.contacts.response_uids_timestamps").value("uids");
                    peer().send("tethra.contacts.request_vcards_by_uid",
                                QJsonObject{{"uids", uids}});
                    // The body has one entry more than there are contacts, so 500 contacts give
                    // 501.
                    QCOMPARE(peer().takeBody("tethra.contacts.response_vcards").size(), count + 1);
                });
            },
            ContactsRepetitions);
    };

    const double few = answerTime(500);
    const double many = answerTime(5'000);
    print("Both requests for 500 contacts", few, "ms");
    print("Both requests for 5,000 contacts", many, "ms");
    print("  against 500", many / few, "times", AtMost, 12);
}

void Benchmark::start()
{
    // An instance that still runs could send the announcement that is waited for below.
    QCOMPARE(host().quit(), 0);
    const auto timeToAnnouncement = [](Host &host) {
        QUdpSocket listener;
        // Bound before the launch, so that the first announcement cannot be missed.
        listener.bind(QHostAddress::AnyIPv4, 1716);
        std::unique_ptr<Process> moorline;
        const double time = millisecondsOf([&] {
            moorline = host.launch(MOORLINE_EXECUTABLE, {"--daemon"});
            await([&listener] { return listener.hasPendingDatagrams(); });
        });
        host.ui().call("quit");
        // The next run may start only when this process is gone, or two instances would meet on
        // the same host.
        moorline->awaitExit();
        return time;
    };

    // Each run gets a new host without any stored state, so the time includes making the identity.
    // The later start uses the shared host, which has one from before.
    print("First start to first announcement, identity included", medianOf([&] {
              Host fresh;
              return timeToAnnouncement(fresh);
          }),
          "ms");
    print("Later start to first announcement", medianOf([&] { return timeToAnnouncement(host()); }),
          "ms");
}

void Benchmark::idle()
{
    // Long enough for two wake-ups of the keep-alive.
    constexpr int DurationMs = 65'000;

    const auto processorMs = processorMsOf(host().processId());
    // Lets the packets sent so far be dealt with, so that their work does not count as idle time.
    QVERIFY(peer().sync());
    const double before = processorMs();
    QTest::qWait(DurationMs);

    print("Idle with one paired peer, resident memory", memoryMiB("VmRSS"), "MiB", AtMost, 64);
    // 65 ms of processor time within the 65,000 ms are 0.1 percent, which is just the limit.
    print("  share of one core", 100 * (processorMs() - before) / DurationMs, "%", AtMost, 0.1);
}

MOORLINE_TEST_MAIN(Benchmark)

#include "benchmark.moc"
