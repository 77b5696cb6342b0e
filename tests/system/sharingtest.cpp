/*
 * Shares files from the host with its paired peer, and checks both ends: the packets and payloads
 * that reach the peer, and the notification that the user is left with. One test mixes in
 * something that cannot be read, the other breaks the connection during the upload.
 */
#include "tests/support/pairedtest.h"

#include <sys/stat.h>

namespace {

constexpr char Share[] = "tethra.share.request";

QString urlOf(const QString &path)
{
    return QUrl::fromLocalFile(path).toString();
}

} // namespace

class SharingTest : public PairedTest
{
    Q_OBJECT

private Q_SLOTS:
    void sendsReadableFilesPastUnreadableOne();
    void tellsWhyUploadFailed_data();
    void tellsWhyUploadFailed();
};

void SharingTest::sendsReadableFilesPastUnreadableOne()
{
    NotificationServer &screen = host().notifications();
    const QString one = writeFile(host().homePath("one"), "first");
    const QString fifo = host().homePath("fifo");
    // A pipe without a writer. Opening it to read in the usual way would block, so it has to be
    // recognised by its kind.
    QCOMPARE(::mkfifo(qPrintable(fifo), 0600), 0);
    const QString three = writeFile(host().homePath("three"), "third");

    plugin("share").call("shareUrls", QStringList{urlOf(one), urlOf(fifo), urlOf(three)});
    TRY_COMPARE(screen.await("Uploading ...").body, "3 files to Desk");

    const QJsonObject first = peer().takePacket(Share);
    QCOMPARE(first["body"]["filename"].toString(), "one");
    QCOMPARE(peer().fetchPayload(first), "first");
    // The very next packet is for the third file, so the pipe was not even announced to the peer.
    const QJsonObject last = peer().takePacket(Share);
    QCOMPARE(last["body"]["filename"].toString(), "three");
    QCOMPARE(peer().fetchPayload(last), "third");

    const ShownNotification outcome = screen.await("Upload failed");
    QCOMPARE(outcome.body, "Sent 2 of 3 files to Desk\nCould not read fifo: Not a regular file");
    // Counts all that were shared, not only the two that were sent.
    QCOMPARE(outcome.hints.value("x-nemo-item-count").toInt(), 3);
    // The outcome has taken the place of the progress notification.
    QCOMPARE(screen.onScreen().size(), 1);
    QVERIFY(peer().sync() && peer().takeBodies(Share).isEmpty());
}

void SharingTest::tellsWhyUploadFailed_data()
{
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<QString>("what");

    // Several transfers may fail at once, so each names what it ends.
    QTest::newRow("one file") << QStringList{"report.pdf"} << "report.pdf";
    QTest::newRow("two files") << QStringList{"report.pdf", "notes.txt"} << "2 files";
}

void SharingTest::tellsWhyUploadFailed()
{
    QFETCH(QStringList, names);
    QFETCH(QString, what);
    NotificationServer &screen = host().notifications();

    const auto receiver = beginHeldUpload(names);
    QVERIFY(receiver);
    QCOMPARE(screen.await("Uploading ...").body, what + " to Desk");

    // Drops the connection at once from the receiving side, while the upload is still held.
    receiver->abort();
    const ShownNotification outcome = screen.await("Upload failed");
    QCOMPARE(outcome.body, "Could not send " + what
                               + " to Desk: The device closed the connection before the file was "
                                 "sent");
    // The preview must carry the reason too, not just the full text.
    QCOMPARE(outcome.hints.value("x-nemo-preview-body").toString(), outcome.body);
}

MOORLINE_TEST_MAIN(SharingTest)

#include "sharingtest.moc"
