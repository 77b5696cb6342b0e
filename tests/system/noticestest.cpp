/*
 * Checks the German texts that the user reads when transfers fail, progress or finish, and when
 * the app cannot use its own store. The app runs against a scripted peer and a notification server
 * that records what it is shown, so the tests compare summaries, bodies and hints word for word.
 * prepareHost() supplies the translations on which those comparisons rest. The failure tests are
 * driven by data: the tag or the obstacle chooses what goes wrong, and the row holds the words
 * expected for it. Two members hold what a provoked failure needs until its notice has been seen.
 */
#include "tests/support/pairedtest.h"
#include "tests/support/smalldisk.h"

#include <QDir>
#include <QTcpServer>
#include <QTimer>

#include <sys/socket.h>

namespace {

constexpr char Share[] = "tethra.share.request";
// Read as a fraction: the progress test wants 0 in the first notice and a value strictly between 0
// and 1 in some other.
constexpr char ProgressHint[] = "x-nemo-progress";

/// A payload that the peer hands over in small portions, with pauses, as over a slow network.
constexpr qint64 SlowUploadSize = 4 * 1024 * 1024;
constexpr qint64 SlowReadSize = 16 * 1024;
// 4 MiB in portions of 16 KiB take 256 reads, so at 10 ms each the upload lasts some 2.6 s, which
// leaves time for notices between its start and its end.
constexpr int SlowReadIntervalMs = 10;

QString urlOf(const QString &path)
{
    return QUrl::fromLocalFile(path).toString();
}

/// Ends the connection under its TLS, as a sender does that is killed or loses its network.
void cutUnderTls(QSslSocket &socket, bool resets)
{
    const int descriptor = int(socket.socketDescriptor());
    if (resets) {
        // Lingering switched on with a time of 0 makes the close drop unsent data and send a reset
        // instead of an orderly end.
        const linger now{1, 0};
        ::setsockopt(descriptor, SOL_SOCKET, SO_LINGER, &now, sizeof(now));
    }
    ::shutdown(descriptor, SHUT_RDWR);
    // The reset goes out only when the descriptor is closed, which abort() does. Without it the
    // app sees the stream end, but with no closing alert of TLS before it.
    if (resets)
        socket.abort();
}

constexpr char Denied[] = "Der Zugriff ist nicht erlaubt";

/// What keeps the store from a file.
enum class Obstacle {
    NoPermission,
    // The file is replaced by a link whose target lies in a folder that the test does not create.
    BrokenLink,
    // The key and the certificate are gone and the folder takes no new files, so the app can make
    // both anew but cannot save them.
    ReadOnlyFolder,
};

} // namespace

// QTest keeps column values in a QVariant, which needs the enum declared as a metatype. The macro
// specializes a template of Qt, so it stands outside the unnamed namespace.
Q_DECLARE_METATYPE(Obstacle)

/// What the notices of transfers and of the store say, in German, since our words are translated
/// and those of the libraries and the system are not.
class NoticesTest : public PairedTest
{
    Q_OBJECT

private Q_SLOTS:
    void tellsWhyTransferFailed_data();
    void tellsWhyTransferFailed();
    void showsProgressOfSingleUpload();
    void storesLongNameTakenAlreadyWhole_data();
    void storesLongNameTakenAlreadyWhole();
    void namesFolderWhoseUrlEndsInSlash();
    void keepsEveryNoticeAcrossServerRestart();
    void tellsOfUnusableStoreInOwnWords_data();
    void tellsOfUnusableStoreInOwnWords();

protected:
    void prepareHost() override;

private:
    /// Starts a transfer that fails as the test's data tag says.
    void provokeFailure();
    void announceFromPortWithoutTls();

    // Both are members because the failure comes after provokeFailure() has returned: the port
    // must still answer and the disk must still be full at that time.
    QTcpServer m_plainPort;
    std::unique_ptr<SmallDisk> m_disk;
};

void NoticesTest::prepareHost()
{
    // The catalogs of the build tree, where the user's own catalogs are looked for.
    const QDir built(CATALOG_DIR "/de");
    const QDir installed(host().homePath(".local/share/locale/de/LC_MESSAGES"));
    // mkpath(".") creates the folder itself along with its parents. QFile::copy() creates no
    // folders, and it refuses to overwrite, so the catalogs must not be there yet.
    QVERIFY(installed.mkpath("."));
    for (const QString &catalog : built.entryList({"*.mo"}))
        QVERIFY(QFile::copy(built.filePath(catalog), installed.filePath(catalog)));
    host().environment().insert("LANGUAGE", "de");
}

void NoticesTest::tellsWhyTransferFailed_data()
{
    QTest::addColumn<QString>("summary");
    // Listed in sorted order, since the test sorts the bodies it finds: that of "a" comes before
    // that of "b".
    QTest::addColumn<QStringList>("bodies");

    // Each names what it ends and the device, since several may fail at once.
    const QString received = "Empfang fehlgeschlagen";
    const QString fromDesk = "a konnte nicht von Desk empfangen werden: ";
    const QString cut = "Vorzeitiges Ende des Eingabestroms: Das Gerät hat die Verbindung getrennt";
    QTest::newRow("refused") << received
                             << QStringList{fromDesk
                                            + "Lesefehler: Das Gerät hat die Verbindung abgelehnt"};
    QTest::newRow("cut") << received << QStringList{fromDesk + cut};
    // A reset is told in the same words as a plain end of the connection, and so is a sender that
    // closes in good order after too few bytes.
    QTest::newRow("reset") << received << QStringList{fromDesk + cut};
    QTest::newRow("too short") << received << QStringList{fromDesk + cut};
    QTest::newRow("two cut") << received
                             << QStringList{fromDesk + cut,
                                            "b konnte nicht von Desk empfangen werden: " + cut};
    // The size comes from the 70,000 bytes that provokeFailure() sends: 70,000 / 1024 = 68.359,
    // shown as 68.36 KiB. Nothing is free because the disk was filled first.
    QTest::newRow("full disk")
        << received
        << QStringList{fromDesk
                       + "Auf dem Speicher ist nicht genug Platz frei: Die Datei braucht 68.36 "
                         "KiB, frei sind 0 Bytes"};
    QTest::newRow("port without TLS")
        << received
        << QStringList{fromDesk + "Lesefehler: Die Verbindung konnte nicht verschlüsselt werden"};

    const QString sent = "Senden fehlgeschlagen";
    QTest::newRow("unreadable file")
        << sent
        << QStringList{"forbidden konnte nicht an Desk gesendet werden: forbidden konnte nicht "
                       "gelesen werden: Der Zugriff ist nicht erlaubt"};
    QTest::newRow("upload cut") << sent
                                << QStringList{"large konnte nicht an Desk gesendet werden: Das "
                                               "Gerät hat die Verbindung getrennt, bevor die "
                                               "Datei gesendet war"};
    // With two files the notice gives their number instead of their names, and it is one notice
    // for both.
    QTest::newRow("upload of two cut")
        << sent
        << QStringList{"2 Dateien konnten nicht an Desk gesendet werden: Das Gerät hat die "
                       "Verbindung getrennt, bevor die Datei gesendet war"};
}

void NoticesTest::tellsWhyTransferFailed()
{
    QFETCH(QString, summary);
    QFETCH(QStringList, bodies);
    NotificationServer &screen = host().notifications();

    provokeFailure();
    // Collects one text from each notice with the expected summary: the body if the hint is empty,
    // otherwise the value of that hint. Notices with other summaries are passed over.
    const auto shown = [&](const QString &hint) {
        QStringList texts;
        for (const ShownNotification &notice : screen.onScreen()) {
            if (notice.summary == summary)
                texts.append(hint.isEmpty() ? notice.body : notice.hints.value(hint).toString());
        }
        texts.sort();
        return texts;
    };
    TRY_COMPARE(shown({}), bodies);
    // The preview has to carry the whole reason as well. It needs no waiting, since it is a hint
    // of the notices just found.
    QCOMPARE(shown("x-nemo-preview-body"), bodies);
    // One test object serves all rows, so the disk and the port are given up here. For rows that
    // used neither, both calls do nothing.
    m_disk.reset();
    m_plainPort.close();
}

void NoticesTest::provokeFailure()
{
    const QString mishap = QTest::currentDataTag();
    if (mishap == "refused") {
        QTcpServer closed;
        QVERIFY(closed.listen());
        // Listening lets the system choose a free port, which refuses connections once closed. The
        // number is read before that, since serverPort() returns 0 when the server no longer
        // listens.
        const quint16 port = closed.serverPort();
        closed.close();
        peer().sendAnnouncement(Share, {{"filename", "a"}}, 100, port);
    } else if (mishap == "port without TLS") {
        announceFromPortWithoutTls();
    } else if (mishap == "full disk") {
        m_disk = std::make_unique<SmallDisk>(host().downloadPath());
        m_disk->fill();
        peer().sendWithPayload(Share, {{"filename", "a"}}, randomBytes(70'000));
    } else if (mishap.startsWith("upload")) {
        const QStringList names{"large", "larger"};
        // "upload cut" takes only "large" from the list, "upload of two cut" takes both names.
        const auto receiver = beginHeldUpload(names.mid(0, mishap == "upload of two cut" ? 2 : 1));
        QVERIFY(receiver);
        receiver->abort();
    } else if (mishap == "unreadable file") {
        // One of the few files that not even root may read.
        const QString forbidden = host().homePath("forbidden");
        // The link gives the file the name "forbidden", by which the notice calls it.
        QVERIFY(QFile::link("/proc/sys/net/ipv4/route/flush", forbidden));
        plugin("share").call("shareUrl", urlOf(forbidden));
    } else {
        // Serves "cut", "reset", "too short" and "two cut". Only the last goes on to "b", after
        // the connection of "a" has been cut.
        for (const QString name : {"a", "b"}) {
            if (name == "b" && mishap != "two cut")
                break;
            PayloadServer *payload = peer().announcePayload(Share, {{"filename", name}}, 100);
            payload->write("beginning");
            if (mishap == "too short") {
                // An orderly end after 9 of the 100 announced bytes, so only the size can show
                // that something is missing.
                payload->finish();
                return;
            }
            // Waits until the first bytes are on the disk, so that the cut hits a running download
            // and not one that is still connecting.
            TRY_COMPARE(readFile(host().downloadPath(name + ".part")), "beginning");
            cutUnderTls(payload->socket(), mishap == "reset");
        }
    }
}

/// A port that answers the handshake with the text of another protocol.
void NoticesTest::announceFromPortWithoutTls()
{
    QVERIFY(m_plainPort.listen());
    connect(&m_plainPort, &QTcpServer::newConnection, this, [this] {
        QTcpSocket *socket = m_plainPort.nextPendingConnection();
        // In TLS the connecting side speaks first, so the answer waits for its first bytes and
        // then arrives in place of a handshake.
        connect(socket, &QTcpSocket::readyRead, socket, [socket] {
            socket->readAll();
            socket->write("HTTP/1.1 400 Bad Request\r\n\r\n");
        });
    });
    peer().sendAnnouncement(Share, {{"filename", "a"}}, 100, m_plainPort.serverPort());
}

void NoticesTest::showsProgressOfSingleUpload()
{
    NotificationServer &screen = host().notifications();
    const QString file = writeFile(host().homePath("large"), randomBytes(SlowUploadSize));
    plugin("share").call("shareUrl", urlOf(file));

    const auto receiver = peer().connectToPayload(peer().takePacket(Share));
    // Without this bound the socket would read ahead into memory as fast as data came, and the
    // slow timer would no longer hold back the sender.
    receiver->setReadBufferSize(SlowReadSize);
    QByteArray received;
    QTimer reader;
    connect(&reader, &QTimer::timeout, receiver.get(),
            [&] { received += receiver->read(SlowReadSize); });
    reader.start(SlowReadIntervalMs);
    TRY_VERIFY(received.size() == SlowUploadSize);
    // Relies on randomBytes() giving the same bytes again for the same size.
    QVERIFY(received == randomBytes(SlowUploadSize));
    screen.await("Senden abgeschlossen");

    QList<double> shown;
    QStringList shownText;
    for (const ShownNotification &notification : screen.history()) {
        if (notification.summary == "Wird gesendet …") {
            // A notice without the hint would count as 0 here, so it is the search for a value
            // between 0 and 1 that proves the hint is sent.
            shown.append(notification.hints.value(ProgressHint).toDouble());
            shownText.append(QString::number(shown.constLast()));
        }
    }
    const QByteArray described = shownText.join(", ").toUtf8();
    qInfo("Progress shown: %s", described.constData());
    QVERIFY2(!shown.isEmpty() && shown.constFirst() == 0.0, described.constData());
    // Progress may stand still from one notice to the next but must not go back.
    QVERIFY(std::is_sorted(shown.cbegin(), shown.cend()));
    QVERIFY2(std::any_of(shown.cbegin(), shown.cend(), [](double p) { return p > 0 && p < 1; }),
             described.constData());
}

void NoticesTest::storesLongNameTakenAlreadyWhole_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("second");

    const QString euro(u'\u20ac');
    const QString emoji("\U0001F4C4");
    // Both names fill the 255 bytes: 251 + 4 for the first, 247 + 4 for " (1)" + 4 for ".pdf" for
    // the second. The number takes its room from the stem, and the suffix stays whole.
    QTest::newRow("255 bytes") << QString(251, u'a') + ".pdf" << QString(247, u'a') + " (1).pdf";
    // A euro sign takes 3 bytes in UTF-8. The first name has 83 * 3 + 4 = 253 bytes; with " (1)"
    // added it would have 257, so one sign goes and 82 * 3 + 8 = 254 remain.
    QTest::newRow("253 bytes of euros")
        << euro.repeated(83) + ".txt" << euro.repeated(82) + " (1).txt";
    // Here a character takes 4 bytes, and two units in a QString, which must not be torn apart. 63
    // * 4 = 252 bytes leave no room for " (1)", so one whole character makes way for it.
    QTest::newRow("252 bytes of emoji") << emoji.repeated(63) << emoji.repeated(62) + " (1)";
}

void NoticesTest::storesLongNameTakenAlreadyWhole()
{
    QFETCH(QString, name);
    QFETCH(QString, second);
    NotificationServer &screen = host().notifications();

    // Both rounds announce the same name. The second finds it taken, and the notice and the disk
    // must then agree on the numbered one.
    for (const QString &stored : {name, second}) {
        const QByteArray contents = randomBytes(1000 + int(stored.size()));
        // Otherwise await() could find the notice of the round before.
        screen.dismissAll();
        peer().sendWithPayload(Share, {{"filename", name}}, contents);
        QCOMPARE(screen.await("Empfang abgeschlossen").body, stored + " von Desk");
        QVERIFY(readFile(host().downloadPath(stored)) == contents);
    }
    // Lists the whole folder, so a leftover .part file or a third name would fail the comparison.
    QStringList stored = QDir(host().downloadPath()).entryList(QDir::Files);
    stored.sort();
    QStringList expected{name, second};
    expected.sort();
    QCOMPARE(stored, expected);
    QVERIFY(QFile::encodeName(second).size() <= 255);
}

void NoticesTest::namesFolderWhoseUrlEndsInSlash()
{
    NotificationServer &screen = host().notifications();
    const QString folder = host().homePath("docs");
    QVERIFY(QDir().mkpath(folder));
    const QString file = writeFile(host().homePath("notes.txt"), "notes");

    // The part of a path after its last slash is empty here, so the name "docs" has to be found in
    // another way.
    plugin("share").call("shareUrls", QStringList{urlOf(folder) + '/', urlOf(file)});
    const QJsonObject announced = peer().takePacket(Share);
    QCOMPARE(announced["body"]["filename"].toString(), "notes.txt");
    QCOMPARE(peer().fetchPayload(announced), "notes");

    QCOMPARE(screen.await("Senden fehlgeschlagen").body,
             "1 von 2 Dateien an Desk gesendet\n"
             "docs konnte nicht gelesen werden: Keine gewöhnliche Datei");
    // The first notice was there before the second file had joined.
    const QList<ShownNotification> shown = screen.history();
    const auto progress = std::find_if(shown.cbegin(), shown.cend(), [](const auto &notice) {
        return notice.summary == "Wird gesendet …";
    });
    QVERIFY(progress != shown.cend());
    QCOMPARE(progress->body, "docs an Desk");
    // After the sync nothing more may have been announced: the folder is told to the user but not
    // offered to the peer.
    QVERIFY(peer().sync() && peer().takeBodies(Share).isEmpty());
}

void NoticesTest::keepsEveryNoticeAcrossServerRestart()
{
    NotificationServer &screen = host().notifications();
    PayloadServer *payload = peer().announcePayload(Share, {{"filename", "a"}}, 100);
    payload->write("beginning");
    TRY_COMPARE(readFile(host().downloadPath("a.part")), "beginning");
    const uint oldId = screen.await("Wird empfangen …").id;

    // The new server numbers from its start again, until a later notice is given the old id.
    screen.restart();
    QCOMPARE(screen.await("Wird empfangen …").body, "a von Desk");
    QStringList later;
    // Sends pings until the newest id has reached that of the old progress notice. If the app
    // still used the old id for the download, it would now hit one of these later notices. The
    // history is not empty here, since a notice was awaited just before.
    while (screen.history().constLast().id < oldId) {
        later.append(QString("ping %1").arg(later.size()));
        peer().send("tethra.ping", QJsonObject{{"message", later.constLast()}});
        // The loop looks at the newest id, so each ping has to be on record before the next check.
        TRY_VERIFY(screen.history().constLast().body == later.constLast());
    }
    ScriptedPeer asking("asking");
    QVERIFY(asking.connectTo(host()));
    asking.send("tethra.pair", R"({"pair":true})");
    later.append("Offene Kopplungsanfrage …");
    TRY_VERIFY(screen.history().constLast().body == later.constLast());

    payload->write(QByteArray(100 - int(qstrlen("beginning")), 'x'));
    payload->finish();
    screen.await("Empfang abgeschlossen");
    QStringList shown;
    for (const ShownNotification &notice : screen.onScreen())
        shown.append(notice.summary == "Desk" ? notice.body : notice.summary);
    // The outcome stands first, in the place of the progress notice, and the later ones follow in
    // the order they came, with none lost or overwritten.
    QCOMPARE(shown, QStringList() << "Empfang abgeschlossen" << later);
}

void NoticesTest::tellsOfUnusableStoreInOwnWords_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<Obstacle>("obstacle");
    /// %1 is the path of the file, %2 that of the target of a link, %3 that of the certificate.
    QTest::addColumn<QStringList>("told");

    const QString cannotRead = "%1 kann nicht gelesen werden: ";
    const QString left = ". Die Datei bleibt, wie sie ist, und ";
    const QString noDevice = "kein Gerät kann sich verbinden, bis sie gelesen werden kann und die "
                             "App neu startet.";
    QTest::newRow("trusted devices")
        << "trusted_devices" << Obstacle::NoPermission
        << QStringList{cannotRead + Denied + left
                       + "die mit diesem Gerät gekoppelten Geräte sind erst bekannt, wenn sie "
                         "gelesen werden kann und die App neu startet."};
    QTest::newRow("settings") << "config" << Obstacle::NoPermission
                              << QStringList{cannotRead + Denied + left
                                             + "ihre Einstellungen werden erst verwendet, wenn "
                                               "sie gelesen werden kann und die App neu startet."};
    QTest::newRow("key") << "privateKey.pem" << Obstacle::NoPermission
                         << QStringList{cannotRead + Denied + left + noDevice};
    QTest::newRow("key as a broken link")
        << "privateKey.pem" << Obstacle::BrokenLink
        << QStringList{cannotRead + "Sie ist eine Verknüpfung mit %2, das es nicht gibt" + left
                       + noDevice};
    const QString identityChanges = "doch beim nächsten Start ändert sich die Identität, und "
                                    "gekoppelte Geräte müssen sich neu koppeln.";
    // Two notices, listed in the order in which they appear, since this test compares the bodies
    // unsorted.
    QTest::newRow("identity in a folder that cannot be written")
        << "privateKey.pem" << Obstacle::ReadOnlyFolder
        << QStringList{
               QString("Die Datei mit dem privaten Schlüssel konnte nicht gespeichert "
                       "werden: %1 (")
                   + Denied + "). Bis zum Beenden gilt der neue Schlüssel, " + identityChanges,
               QString("Die Zertifikatsdatei konnte nicht gespeichert werden: %3 (") + Denied
                   + "). Bis zum Beenden gilt das neue Zertifikat, " + identityChanges};
}

void NoticesTest::tellsOfUnusableStoreInOwnWords()
{
    QFETCH(QString, file);
    QFETCH(Obstacle, obstacle);
    QFETCH(QStringList, told);
    // The app has to end before its files are touched, so that the launch below meets the obstacle
    // as it starts.
    QCOMPARE(host().quit(), 0);
    host().notifications().dismissAll();
    const QString path = host().configPath(file);
    const QString certificatePath = host().configPath("certificate.pem");
    const QString target = host().homePath("unmounted/" + file);
    switch (obstacle) {
    case Obstacle::NoPermission:
        QVERIFY(QFile::setPermissions(path, {}));
        break;
    case Obstacle::BrokenLink:
        QVERIFY(QFile::remove(path) && QFile::link(target, path));
        break;
    case Obstacle::ReadOnlyFolder:
        // Both files go before the folder loses its write permission, because removing a file
        // needs that permission on its folder.
        QVERIFY(QFile::remove(path) && QFile::remove(certificatePath));
        QVERIFY(QFile::setPermissions(host().configPath(), QFile::ReadOwner | QFile::ExeOwner));
        break;
    }
    // Fills in the paths, known only now that the host exists. A text without one of the markers
    // is left as it is by that replacement.
    for (QString &text : told)
        text.replace("%1", path).replace("%2", target).replace("%3", certificatePath);

    // Root could write and read the files all the same.
    const auto moorline = host().launch(host().unprivilegedExecutable(), {"--daemon"});
    const auto shown = [&] {
        QStringList bodies;
        for (const ShownNotification &notification : host().notifications().onScreen())
            bodies.append(notification.body);
        return bodies;
    };
    TRY_COMPARE(shown(), told);
    // The same folder also keeps a new device name from being saved. The caller gets the reason as
    // an error, and the user reads the same words in a notice.
    if (obstacle == Obstacle::ReadOnlyFolder) {
        const QString notSaved = QString("Konnte den Gerätenamen nicht speichern: ") + Denied;
        QCOMPARE(host().daemon().tryCall("setAnnouncedName", {"Neu"}).errorMessage(), notSaved);
        QCOMPARE(host().notifications().await("Nicht gespeichert").body, notSaved);
    }
    host().ui().tryCall("quit");
    // Whatever the obstacle, the app must run on until it is told to quit, and then end with
    // success.
    QCOMPARE(moorline->awaitExit(), 0);
    // Gives back the permission to write that the read-only case took away, without which the
    // files in the folder could not be removed. In the other cases it does no harm.
    QVERIFY(QFile::setPermissions(host().configPath(),
                                  QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
}

MOORLINE_TEST_MAIN(NoticesTest)

#include "noticestest.moc"
