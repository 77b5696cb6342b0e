/*
 * Runs copy and download jobs against sockets of a local PayloadServer and against in-memory
 * buffers, then checks the end code, the error text and the files left in one folder. Most tests
 * call download(), which starts a job at once, and wrap the job in a JobSpy that waits for its
 * end. A test that needs an intermediate state sends part of the payload, waits until the partial
 * file shows it, and only then acts or sends the rest. The tests at the end leave jobs aside and
 * check how names are numbered and sanitized.
 */
#include "pluginscommon/downloadjob.h"
#include "tests/support/jobspy.h"
#include "tests/support/rig.h"

#include <QBuffer>
#include <QDir>

using namespace Moorline;

class CopyJobTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();

    void judgesStreamByItsSize_data();
    void judgesStreamByItsSize();
    void failsWhenConnectionNeverComesUp_data();
    void failsWhenConnectionNeverComesUp();
    void refusesDevicesThatAreNotOpen();
    void storesWhatPausedSenderSent();
    void holdsBackForSlowSocketAndDisconnectsIt();
    void removesFileOfUnfinishedDownload_data();
    void removesFileOfUnfinishedDownload();
    void namesFileOnlyOnceWhole();
    void failsWhenPartialFileIsGone();
    void storesNameAtTheFileSystemsLimit_data();
    void storesNameAtTheFileSystemsLimit();
    void failsAtOnceForNameBeyondTheLimit();
    void storesUnderFreeName_data();
    void storesUnderFreeName();
    void numbersNameWithinTheLimit_data();
    void numbersNameWithinTheLimit();
    void sanitizesFileName_data();
    void sanitizesFileName();

private:
    // A size of -1 stands for one that is not known in advance.
    DownloadJob *download(const QSharedPointer<QIODevice> &source, qint64 size,
                          const QString &name = "file");

    // Folder that receives the downloads. Apart from the tests that put a file or link there
    // first, it does not exist when a job starts, so the job has to make it.
    QDir m_folder{Sandbox::machine().downloadPath("nested")};
};

void CopyJobTest::init()
{
    // Removes the folder itself and not just its files. Qt Test calls this before each data row
    // too, so no row sees what the one before it stored.
    m_folder.removeRecursively();
}

DownloadJob *CopyJobTest::download(const QSharedPointer<QIODevice> &source, qint64 size,
                                   const QString &name)
{
    // The test object is the parent, so a job that never ends, such as one whose sender pauses for
    // good, is still deleted with it.
    auto *job = new DownloadJob("desk", source, m_folder.filePath(name), size, this);
    job->start();
    return job;
}

void CopyJobTest::judgesStreamByItsSize_data()
{
    QTest::addColumn<int>("announced");
    QTest::addColumn<int>("sent");
    QTest::addColumn<bool>("closes");
    QTest::addColumn<QString>("error");

    constexpr int Large = 5'000'000;
    QTest::newRow("complete") << Large << Large << true << "";
    // With the connection left open, only the count of bytes can tell the job that it is done.
    QTest::newRow("complete, left open") << Large << Large << false << "";
    QTest::newRow("unknown size") << -1 << Large << true << "";
    // A single byte is missing, 4,999,999 of 5,000,000. The sender has to close here, since a job
    // that is short of bytes on an open connection goes on waiting.
    QTest::newRow("short") << Large << Large - 1 << true << "Early end of input stream";
    // The surplus byte is stored before the job fails: 10 are announced, 11 are sent, and both
    // processedBytes() and the partial file come to 11.
    QTest::newRow("long") << 10 << 11 << true << "Read more bytes of input stream than expected.";
}

void CopyJobTest::judgesStreamByItsSize()
{
    QFETCH(int, announced);
    QFETCH(int, sent);
    QFETCH(bool, closes);
    QFETCH(QString, error);

    PayloadServer server;
    // randomBytes() has to give the same bytes for the same count, because the check at the end
    // calls it again instead of keeping a copy.
    server.write(randomBytes(sent));
    if (closes)
        server.finish();

    const auto source = server.connectClient();
    // Qt stops reading from the network while this buffer is full, so the 5,000,000 bytes reach
    // the job in many portions, some of them after the sender has closed.
    source->setReadBufferSize(64 * 1024);
    const JobSpy spy(download(source, announced));

    // Comparing the whole list also demands that it has exactly one entry.
    QCOMPARE(spy.awaitEnds(), QList{error.isEmpty() ? 0 : 2});
    // The text has the form "Could not receive file: reason", and field 1 is the reason. A job
    // that succeeds has an empty text, whose field 1 is empty as well.
    QCOMPARE(spy.errorText().section(": ", 1, 1), error);
    QCOMPARE(spy.processedBytes(), sent);
    // Only a whole file gets the name it was sent with; a failed one stays partial.
    const QString stored = error.isEmpty() ? "file" : "file.part";
    QCOMPARE(m_folder.entryList(QDir::Files), QStringList{stored});
    QVERIFY(readFile(m_folder.filePath(stored)) == randomBytes(sent));
}

void CopyJobTest::failsWhenConnectionNeverComesUp_data()
{
    QTest::addColumn<bool>("isRefused");
    QTest::addColumn<bool>("failsBeforeStart");

    QTest::newRow("refused") << true << false;
    QTest::newRow("refused before the start") << true << true;
    QTest::newRow("handshake fails") << false << false;
}

void CopyJobTest::failsWhenConnectionNeverComesUp()
{
    QFETCH(bool, isRefused);
    QFETCH(bool, failsBeforeStart);

    PayloadServer server;
    if (isRefused)
        server.close();
    const auto source = server.connectClient();
    // Makes the handshake fail in the row where the server does listen, as its certificate does
    // not pass verification. Where the connection is refused, it never gets that far.
    source->setPeerVerifyMode(QSslSocket::VerifyPeer);
    // Lets the socket fail before the job exists. Its signals are over by then, so the job must
    // notice the state it finds and not wait for a change.
    if (failsBeforeStart)
        TRY_COMPARE(source->state(), QAbstractSocket::UnconnectedState);

    // With the size unknown, only the failure tells this from an empty file.
    const JobSpy spy(download(source, -1));
    QCOMPARE(spy.awaitEnds(), QList{2});
    // Fields 0 to 1 only, so a more detailed reason after a further ": " does not matter.
    QCOMPARE(spy.errorText().section(": ", 0, 1), "Could not receive file: Read error");
    // Nothing came, so nothing is left.
    QCOMPARE(m_folder.entryList(QDir::Files), QStringList());
}

/// A socket is read in batches, and what comes short of one must not wait for more.
void CopyJobTest::storesWhatPausedSenderSent()
{
    const QByteArray sent = randomBytes(2000);
    PayloadServer server;
    server.write(sent.left(1000));
    const JobSpy spy(download(server.connectClient(), 1'000'000));
    // QFileInfo remembers what it has read, so the size is asked of a new one at each try. The
    // name ends in ".part" because 1000 of 1,000,000 bytes are far from a whole file.
    TRY_COMPARE(QFileInfo(m_folder.filePath("file.part")).size(), 1000);
    server.write(sent.mid(1000));
    TRY_COMPARE(QFileInfo(m_folder.filePath("file.part")).size(), 2000);
    QVERIFY(readFile(m_folder.filePath("file.part")) == sent);
    // 2000 of 1,000,000 bytes have come and the connection is still open, so the job must go on
    // waiting.
    QVERIFY(!spy.hasEnded());
}

void CopyJobTest::refusesDevicesThatAreNotOpen()
{
    // A buffer that was never opened can be neither read nor written, so it serves as the bad
    // source in one case and as the bad destination in the next.
    const auto closed = QSharedPointer<QBuffer>::create();
    // The spy is attached before start() here, so that an error reported from within start() is
    // seen too.
    const auto errorOf = [](CopyJob *job) {
        const JobSpy spy(job);
        job->start();
        spy.awaitEnds();
        return spy.errorText();
    };

    QCOMPARE(errorOf(new CopyJob({}, closed, openBuffer({}), 1)), "Input stream is not readable.");
    QCOMPARE(errorOf(new CopyJob({}, openBuffer("a"), closed, 1)),
             "Output stream is not writable.");
    // /dev/null is not a folder, so nothing can be created below it, whatever rights the test runs
    // with.
    QCOMPARE(errorOf(new DownloadJob({}, openBuffer("a"), "/dev/null/folder/file", 1)),
             "Could not receive file: Cannot create destination folder");
}

void CopyJobTest::holdsBackForSlowSocketAndDisconnectsIt()
{
    constexpr int Size = 20'000'000;
    // These are the least, the initial and the greatest size of the kernel's send buffer for a TCP
    // socket. With at most 500,000 bytes taken by the kernel, what the job writes too early piles
    // up in the socket object, where it can be measured. It is set before the sockets are made, as
    // a socket takes its initial size when it is created.
    writeFile("/proc/sys/net/ipv4/tcp_wmem", "4096 500000 500000");
    PayloadServer receiver;
    const auto destination = receiver.connectClient();
    TRY_VERIFY(receiver.socket().isEncrypted());

    qint64 longestBacklog = 0;
    // Data waits in two places: bytesToWrite() is what has yet to be encrypted,
    // encryptedBytesToWrite() what has yet to reach the kernel. Only the sum shows how much the
    // job has written ahead.
    connect(destination.get(), &QSslSocket::encryptedBytesWritten, &receiver, [&] {
        longestBacklog = std::max(longestBacklog, destination->bytesToWrite()
                                                      + destination->encryptedBytesToWrite());
    });

    // The source is entirely in memory, so nothing but the destination can slow the job down. With
    // the size given as -1, the end of the source ends the copy.
    auto *job = new CopyJob({}, openBuffer(randomBytes(Size)), destination, -1);
    const JobSpy spy(job);
    job->start();

    QCOMPARE(spy.awaitEnds(), QList{0});
    // Nothing in the test closes the connection, so this waits for the job to do it. What has
    // arrived can still be read from a disconnected socket.
    TRY_COMPARE(receiver.socket().state(), QAbstractSocket::UnconnectedState);
    QVERIFY(receiver.socket().readAll() == randomBytes(Size));
    // A job that wrote without regard for the socket would get close to 20,000,000 bytes here. The
    // limit is 3,145,728.
    QVERIFY2(longestBacklog < 3 * 1024 * 1024, qPrintable(QString::number(longestBacklog)));
}

void CopyJobTest::removesFileOfUnfinishedDownload_data()
{
    QTest::addColumn<bool>("isDeleted");

    QTest::newRow("killed") << false;
    QTest::newRow("deleted") << true;
}

void CopyJobTest::removesFileOfUnfinishedDownload()
{
    QFETCH(bool, isDeleted);

    writeFile(m_folder.filePath("file"), "precious");
    // Killed right after its start, while another file already has the plain name: that file must
    // survive a job that has stored nothing.
    QVERIFY(download(openBuffer("never started"), 100)->kill());

    PayloadServer server;
    server.write("beginning");
    DownloadJob *job = download(server.connectClient(), 100);
    const JobSpy spy(job);
    // Waits until there is a partial file, as otherwise its removal would not be tested.
    TRY_COMPARE(readFile(m_folder.filePath("file.part")), "beginning");

    if (isDeleted)
        delete job;
    else
        job->kill();

    // Deleting a running job has to report the same end as killing it. The spy is asked after the
    // job may be gone.
    QCOMPARE(spy.awaitEnds(), QList<int>{KJob::KilledJobError});
    QCOMPARE(m_folder.entryList(QDir::Files), QStringList{"file"});
    QCOMPARE(readFile(m_folder.filePath("file")), "precious");
}

void CopyJobTest::namesFileOnlyOnceWhole()
{
    PayloadServer first;
    PayloadServer second;
    const JobSpy firstSpy(download(first.connectClient(), 5, "report.pdf"));
    const JobSpy secondSpy(download(second.connectClient(), 6, "report.pdf"));
    // Each partial file is made with the first bytes for it.
    first.write("fir");
    // Waiting here settles who comes first: the first job holds the plain name before the second
    // one looks for a name and gets number 1.
    TRY_COMPARE(readFile(m_folder.filePath("report.pdf.part")), "fir");
    second.write("sec");
    TRY_COMPARE(readFile(m_folder.filePath("report (1).pdf.part")), "sec");
    QCOMPARE(m_folder.entryList(QDir::Files).size(), 2);

    // What appears under the name meanwhile is somebody else's, and stays as it is.
    writeFile(m_folder.filePath("report.pdf"), "meanwhile");
    // The second job ends first, under the name its partial file stood for. When the first one
    // ends, "report.pdf" and "report (1).pdf" are both taken, so it moves on to number 2.
    second.write("ond");
    QCOMPARE(secondSpy.awaitEnds(), QList{0});
    first.write("st");
    QCOMPARE(firstSpy.awaitEnds(), QList{0});

    // The list is sorted by name, and a blank sorts before a point, so the numbered names come
    // first.
    QCOMPARE(m_folder.entryList(QDir::Files),
             QStringList({"report (1).pdf", "report (2).pdf", "report.pdf"}));
    QCOMPARE(readFile(m_folder.filePath("report.pdf")), "meanwhile");
    QCOMPARE(readFile(m_folder.filePath("report (1).pdf")), "second");
    QCOMPARE(readFile(m_folder.filePath("report (2).pdf")), "first");
}

void CopyJobTest::failsWhenPartialFileIsGone()
{
    PayloadServer server;
    server.write("begin");
    const JobSpy spy(download(server.connectClient(), 9));
    TRY_COMPARE(readFile(m_folder.filePath("file.part")), "begin");

    // On Linux an open file can still be written after its removal, so the remaining four bytes
    // raise no error. The loss shows when the job renames the file at the end.
    QVERIFY(QFile::remove(m_folder.filePath("file.part")));
    server.write("ning");
    QCOMPARE(spy.awaitEnds(), QList{2});
    QCOMPARE(spy.errorText(), "Could not receive file: Could not rename file `"
                                  + m_folder.filePath("file.part")
                                  + "`: The file or folder does not exist");
    QCOMPARE(m_folder.entryList(QDir::Files), QStringList());
}

void CopyJobTest::storesNameAtTheFileSystemsLimit_data()
{
    QTest::addColumn<QString>("name");

    // 255 bytes each.
    QTest::newRow("letters") << QString(251, u'a') + ".pdf";
    // 127 letters of two bytes make 254, and the "b" fills the last byte.
    QTest::newRow("two bytes a letter") << QString(127, u'\u00e4') + "b";
    // 63 characters of four bytes make 252, and three letters make it 255.
    QTest::newRow("four bytes a letter") << QString("\U0001F4C4").repeated(63) + "abc";
}

/// Such a name leaves no room for the partial file's suffix, which is the partial file's concern.
void CopyJobTest::storesNameAtTheFileSystemsLimit()
{
    QFETCH(QString, name);
    // Guards the rows themselves: a name that is a byte shorter would no longer be at the limit.
    QCOMPARE(QFile::encodeName(name).size(), 255);

    PayloadServer server;
    const JobSpy spy(download(server.connectClient(), 5, name));
    server.write("wh");
    // Adding ".part" to 255 bytes would give 260, so the partial file must have a shortened name.
    // Only its ending is checked, while the finished file must have the full name.
    TRY_COMPARE(m_folder.entryList(QDir::Files).size(), 1);
    QVERIFY(m_folder.entryList(QDir::Files).constFirst().endsWith(".part"));
    server.write("ole");
    QCOMPARE(spy.awaitEnds(), QList{0});
    QCOMPARE(m_folder.entryList(QDir::Files), QStringList{name});
    QCOMPARE(readFile(m_folder.filePath(name)), "whole");
}

/// As long as a packet may make it, which no file system takes: nothing is received for it.
void CopyJobTest::failsAtOnceForNameBeyondTheLimit()
{
    PayloadServer server;
    server.write("never stored");
    const JobSpy spy(download(server.connectClient(), 12, QString(100'000, u'x')));
    QCOMPARE(spy.awaitEnds(), QList{2});
    // Takes everything from field 1 on, since the reason itself contains a ": ".
    QCOMPARE(spy.errorText().section(": ", 1),
             "Could not store the file: The name is too long for the storage");
    QCOMPARE(m_folder.entryList(QDir::Files), QStringList());
}

void CopyJobTest::storesUnderFreeName_data()
{
    // The name itself is taken by a link and number 1 by the download of "second", so the download
    // of "third" gets number 2.
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("thirdName");

    QTest::newRow("suffix") << "photo.jpg"
                            << "photo (2).jpg";
    // The number goes before both suffixes, so that the file keeps its type.
    QTest::newRow("two suffixes") << "archive.tar.gz"
                                  << "archive (2).tar.gz";
    QTest::newRow("no suffix") << "README"
                               << "README (2)";
    // The point at the start does not begin a suffix, and for such a name the number goes to the
    // very end, even with another point in it.
    QTest::newRow("hidden") << ".profile.old"
                            << ".profile.old (2)";
    QTest::newRow("final point") << "etc."
                                 << "etc (2).";
    // A name filled in by successive calls of QString::arg() would have its own "%1" and "%2"
    // replaced.
    QTest::newRow("placeholders") << "%2.%1"
                                  << "%2 (2).%1";
}

void CopyJobTest::storesUnderFreeName()
{
    QFETCH(QString, name);
    QFETCH(QString, thirdName);

    // Writing through the link would create a file outside the folder.
    const QString outside = Sandbox::machine().homePath("outside");
    // The link's target does not exist, so QFile::exists() is false for the link although its name
    // is taken. The folder must be made first, as init() has removed it.
    QVERIFY(m_folder.mkpath(".") && QFile::link(outside, m_folder.filePath(name)));

    // Started first and not waited for, so two downloads of the same name are under way at once.
    download(openBuffer("second"), -1, name);
    QCOMPARE(JobSpy(download(openBuffer("third"), -1, name)).awaitEnds(), QList{0});
    QCOMPARE(readFile(m_folder.filePath(thirdName)), "third");
    QVERIFY(!QFile::exists(outside));
}

void CopyJobTest::numbersNameWithinTheLimit_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("numbered");

    const QString euro(u'\u20ac');
    const QString emoji("\U0001F4C4");
    // Five code points, and one character to the eye.
    const QString family("\U0001F468\u200d\U0001F469\u200d\U0001F467");
    // The number " (1)" takes four bytes, so four letters go: 247 + 4 + 4 = 255.
    QTest::newRow("letters") << QString(251, u'a') + ".pdf" << QString(247, u'a') + " (1).pdf";
    // 83 * 3 + 4 = 253 bytes leave no room for four more. One whole character goes, never a part
    // of it: 82 * 3 + 4 + 4 = 254.
    QTest::newRow("three bytes a letter")
        << euro.repeated(83) + ".txt" << euro.repeated(82) + " (1).txt";
    QTest::newRow("four bytes a letter") << emoji.repeated(63) << emoji.repeated(62) + " (1)";
    // A family takes 3 * 4 + 2 * 3 = 18 bytes, so 14 of them take 252 and the number would make it
    // 256. Dropping just the last code point would be enough, but would leave a different picture,
    // so the whole family goes: 13 * 18 + 4 = 238.
    QTest::newRow("joined emoji") << family.repeated(14) << family.repeated(13) + " (1)";
    QTest::newRow("two extensions")
        << QString(248, u'a') + ".tar.gz" << QString(244, u'a') + " (1).tar.gz";
    // Everything after the first point is too long to be kept as a suffix, so only ".gz" is: 2 +
    // 246 + 4 + 3 = 255.
    QTest::newRow("long extensions") << "a." + QString(250, u'b') + ".gz"
                                     << "a." + QString(246, u'b') + " (1).gz";
    // Even the last extension is too long to keep. It is cut like any other text, and the number
    // ends the name: 2 + 249 + 4 = 255.
    QTest::newRow("longer extension")
        << "a." + QString(253, u'b') << "a." + QString(249, u'b') + " (1)";
    QTest::newRow("short") << "photo.jpg"
                           << "photo (1).jpg";
}

/// However long the name that is taken, the one that stands in for it can be stored.
void CopyJobTest::numbersNameWithinTheLimit()
{
    QFETCH(QString, name);
    QFETCH(QString, numbered);
    QVERIFY(QFile::encodeName(name).size() <= 255);

    // No file of that name exists here, so this tests only how the name is formed, not the search
    // for a free number.
    const QFileInfo result = numberedFileInfo(QFileInfo(m_folder, name), 1);
    QCOMPARE(result.fileName(), numbered);
    QCOMPARE(result.dir(), m_folder);
    QVERIFY(QFile::encodeName(numbered).size() <= 255);
}

void CopyJobTest::sanitizesFileName_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("sanitized");

    // Slashes and control characters go, while the points stay: without a slash, "...." is an
    // ordinary name.
    QTest::newRow("path") << " ../../etc/passwd\n"
                          << "....etcpasswd";
    QTest::newRow("empty") << "  "
                           << "_";
    QTest::newRow("slashes") << "///"
                             << "_";
    // Once the slash is gone, "." is left, which would mean the folder itself.
    QTest::newRow("point") << "/."
                           << "_";
    // The length is given because the text would otherwise end at the null. With the null removed,
    // ".." is left, which would mean the parent folder.
    QTest::newRow("points around a null")
        << QString::fromLatin1(QByteArray(".\0.", 3).data(), 3) << "_";
    // Blanks at the ends are trimmed before the slashes are removed, so one that only then comes
    // to the front stays.
    QTest::newRow("uncovered blank") << "/ a"
                                     << " a";
}

void CopyJobTest::sanitizesFileName()
{
    QFETCH(QString, name);
    QTEST(sanitizeFileName(name), "sanitized");
}

MOORLINE_TEST_MAIN(CopyJobTest)

#include "copyjobtest.moc"
