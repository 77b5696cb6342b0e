#include "core/protocol.h"
#include "tests/support/pairedtest.h"

#include <QDBusArgument>
#include <QDBusUnixFileDescriptor>
#include <QDataStream>
#include <QImage>
#include <QSettings>

#include <unistd.h>

/// The stored form of an application, written out again so that a change to it cannot go unseen.
struct NotifyingApplication
{
    QString name;
    QString icon;
    bool active = false;
    QString pattern;
};

Q_DECLARE_METATYPE(NotifyingApplication)

QDataStream &operator<<(QDataStream &out, const NotifyingApplication &application)
{
    return out << application.name << application.icon << application.active << application.pattern;
}

QDataStream &operator>>(QDataStream &in, NotifyingApplication &application)
{
    return in >> application.name >> application.icon >> application.active >> application.pattern;
}

namespace {

constexpr char PluginId[] = "moorline_sendnotifications";
constexpr char Packet[] = "tethra.notification";
/// Logged for the bus's answer to the request to become a monitor.
constexpr char Monitoring[] = "DBUS_MESSAGE_TYPE_METHOD_RETURN";

struct Call
{
    QString appName = "Mail";
    uint replacesId = 0;
    QString icon;
    QString summary = "Anna";
    QString body = "Lunch at noon?";
    QVariantMap hints;
    int timeout = -1;
};

template<typename T, typename Value>
Call with(T Call::*field, const Value &value, Call call = {})
{
    call.*field = value;
    return call;
}

Call withHint(const QString &key, const QVariant &value, const Call &call = {})
{
    return with(&Call::hints, QVariantMap{{key, value}}, call);
}

QVariantMap mailIs(bool active, const QString &pattern = {})
{
    return {{"applications/1/value",
             QVariant::fromValue(NotifyingApplication{"Mail", {}, active, pattern})},
            {"applications/size", 1}};
}

} // namespace

Q_DECLARE_METATYPE(Call)

class SendNotificationsTest : public PairedTest
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void isOffUntilSwitchedOn();
    void describesNotification();
    void sendsIconAsPayload();
    void sendsPlainPacketWithoutUsableIcon();
    void forwardsEveryNotificationToPeerThatFetchesNoIcon();
    void keepsPaceOfSharePastIconAndWaitingShare();
    void givesLateFetchOfRepeatedShareNothingAfterIcons_data();
    void givesLateFetchOfRepeatedShareNothingAfterIcons();
    void filters_data();
    void filters();
    void keepsOwnNotificationsToItself();
    void remembersApplicationsAndFollowsChanges();
    void servesEachDeviceUntilItsLinkIsLost();
    void leavesNoThreadsOrDescriptors();
    void quitsRightAfterSwitchingOn();
    void carriesOnWithoutBus();

private:
    void setEnabled(bool enabled) { device().call("setPluginEnabled", PluginId, enabled); }
    [[nodiscard]] bool startForwarding(const BusObject &device);
    void configure(const QVariantMap &settings);
    void notify(const Call &call);
    QStringList forwardedTickers();
    void share(const ScriptedPeer &receiver, const QString &file);
    QMap<QString, NotifyingApplication> storedApplications();
    qint64 threadCount() { return host().statusValue("Threads"); }
};

bool SendNotificationsTest::startForwarding(const BusObject &device)
{
    const int earlier = host().log().count(Monitoring);
    device.call("setPluginEnabled", PluginId, true);
    return host().awaitLog(Monitoring, earlier + 1);
}

void SendNotificationsTest::configure(const QVariantMap &settings)
{
    for (auto setting = settings.cbegin(); setting != settings.cend(); ++setting)
        host().setPluginSetting(peer().id(), PluginId, setting.key(), setting.value());
}

void SendNotificationsTest::notify(const Call &call)
{
    // From a connection other than the server's, or the call would not pass through the bus. One
    // for each Moorline's bus, made at its first call and kept: a connection made anew for every
    // call once crashed the test inside QtDBus, in the first call on the new connection.
    const QString address = host().environment().value("DBUS_SESSION_BUS_ADDRESS");
    BusObject{QDBusConnection::connectToBus(address, "application " + address),
              "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
              "org.freedesktop.Notifications"}
        .call("Notify", call.appName, call.replacesId, call.icon, call.summary, call.body,
              QStringList{"default", "Open"}, call.hints, call.timeout);
}

/// Of all the notifications so far. They keep their order, so one that no filter stops ends them.
QStringList SendNotificationsTest::forwardedTickers()
{
    notify(with(&Call::appName, "End"));

    QStringList tickers;
    for (QJsonObject body = peer().takeBody(Packet); !body.isEmpty() && body["appName"] != "End";
         body = peer().takeBody(Packet)) {
        tickers.append(body["ticker"].toString());
    }
    return tickers;
}

void SendNotificationsTest::share(const ScriptedPeer &receiver, const QString &file)
{
    host().plugin(receiver.id(), "share").call("shareUrl", QUrl::fromLocalFile(file).toString());
}

QMap<QString, NotifyingApplication> SendNotificationsTest::storedApplications()
{
    QSettings settings(host().configPath(peer().id() + '/' + PluginId + "/config"),
                       QSettings::IniFormat);
    QMap<QString, NotifyingApplication> applications;
    for (int i = 0, size = settings.beginReadArray("applications"); i < size; ++i) {
        settings.setArrayIndex(i);
        const auto application = settings.value("value").value<NotifyingApplication>();
        applications.insert(application.name, application);
    }
    return applications;
}

void SendNotificationsTest::initTestCase()
{
    qRegisterMetaTypeStreamOperators<NotifyingApplication>();
}

void SendNotificationsTest::isOffUntilSwitchedOn()
{
    QVERIFY(!device().call("hasPlugin", PluginId).toBool());
    notify(with(&Call::summary, "Before"));
    QVERIFY(startForwarding(device()));

    peer().send("tethra.notification.request", R"({"request":true,"cancel":[]})");
    QVERIFY(peer().sync());
    QCOMPARE(forwardedTickers(), QStringList());
}

void SendNotificationsTest::describesNotification()
{
    QVERIFY(startForwarding(device()));

    notify({});
    QCOMPARE(peer().takeBody(Packet), json(R"({"id":"0","appName":"Mail","title":"Anna",
        "text":"Lunch at noon?","ticker":"Anna: Lunch at noon?","isClearable":true,
        "requestAnswer":false,"silent":false})"));

    for (const int timeout : {0, 5000}) {
        notify({"Uhr", 7, {}, "Grüße", {}, {}, timeout});
        QCOMPARE(peer().takeBody(Packet), json(R"({"id":"7","appName":"Uhr","title":"Grüße",
            "text":"","ticker":"Grüße","isClearable":false,"requestAnswer":false,"silent":false})"));
    }
}

void SendNotificationsTest::sendsIconAsPayload()
{
    const QString icon = host().homePath("mail.png");
    const QByteArray pixels = randomBytes(64 * 64 * 4);
    QVERIFY(QImage(reinterpret_cast<const uchar *>(pixels.data()), 64, 64, QImage::Format_ARGB32)
                .save(icon));
    QVERIFY(startForwarding(device()));

    notify(with(&Call::icon, icon));
    const QJsonObject packet = peer().takePacket(Packet);
    QCOMPARE(packet["body"]["title"].toString(), "Anna");
    QCOMPARE(packet["payloadSize"].toInt(), readFile(icon).size());
    QCOMPARE(peer().fetchPayload(packet), readFile(icon));
}

/// Each icon holds one of the few payload ports while it waits to be fetched.
void SendNotificationsTest::forwardsEveryNotificationToPeerThatFetchesNoIcon()
{
    constexpr int Count = 30;
    constexpr qint64 ShareDelayMs = 15'000;
    const QString icon = writeFile(host().homePath("mail.png"), "bytes");
    QVERIFY(startForwarding(device()));
    ScriptedPeer laptop("laptop", Credentials::named("laptop"));
    QVERIFY(laptop.pairWith(host()));

    QStringList titles;
    int withIcon = 0;
    for (int i = 0; i < Count; ++i) {
        notify(with(&Call::summary, QString::number(i), with(&Call::icon, icon)));
        const QJsonObject packet = peer().takePacket(Packet);
        titles.append(packet["body"]["title"].toString());
        withIcon += packet.contains("payloadTransferInfo");
    }
    QStringList expected;
    for (int i = 0; i < Count; ++i)
        expected.append(QString::number(i));
    QCOMPARE(titles, expected);
    // Icons have a few ports of their own, and the rest go without.
    QCOMPARE(withIcon, Protocol::AttachmentPorts);

    // The icons leave ports to the shares, to this peer too.
    QElapsedTimer sinceBurst;
    sinceBurst.start();
    const QString file = writeFile(host().homePath("shared"), randomBytes(1000));
    for (const ScriptedPeer *receiver : {&peer(), &laptop})
        share(*receiver, file);
    const QJsonObject announcement = peer().takePacket("tethra.share.request");
    QVERIFY(sinceBurst.elapsed() < ShareDelayMs);
    QCOMPARE(peer().fetchPayload(announcement), randomBytes(1000));
    QCOMPARE(laptop.fetchPayload(laptop.takePacket("tethra.share.request")), randomBytes(1000));
    TRY_COMPARE(host().notifications().summariesOnScreen().count("Upload succeeded"), 2);
}

/// An icon that the peer leaves, and another device's share that waits for its user, each keep a
/// port from the files of a share, which go round the others at the pace of a clean start.
void SendNotificationsTest::keepsPaceOfSharePastIconAndWaitingShare()
{
    constexpr int Count = 80;
    constexpr int Size = 100;
    QVERIFY(startForwarding(device()));
    ScriptedPeer laptop("laptop", Credentials::named("laptop"));
    QVERIFY(laptop.pairWith(host()));
    QStringList urls;
    for (int i = 0; i < Count; ++i) {
        const QString file = writeFile(host().homePath(QString::number(i)), randomBytes(Size));
        urls.append(QUrl::fromLocalFile(file).toString());
    }
    int outcomes = 0;
    const auto timeShare = [&] {
        QElapsedTimer sinceShared;
        sinceShared.start();
        plugin("share").call("shareUrls", urls);
        for (int i = 0; i < Count; ++i) {
            if (peer().fetchPayload(peer().takePacket("tethra.share.request")) != randomBytes(Size))
                failTest(QString("File %1 did not arrive whole").arg(i));
        }
        ++outcomes;
        if (!waitUntil([&] {
                return host().notifications().summariesOnScreen().count("Upload succeeded")
                    == outcomes;
            })) {
            failTest("The share did not succeed");
        }
        return sinceShared.elapsed();
    };

    const qint64 clean = timeShare();
    notify(with(&Call::icon, writeFile(host().homePath("mail.png"), "bytes")));
    QVERIFY(peer().takePacket(Packet).contains("payloadTransferInfo"));
    share(laptop, writeFile(host().homePath("waiting"), randomBytes(Size)));
    laptop.takePacket("tethra.share.request");
    const qint64 crowded = timeShare();
    qInfo("%d files in %lld ms on a clean start, and in %lld ms past the ports kept", Count, clean,
          crowded);
    QVERIFY(crowded <= 2 * clean);
}

void SendNotificationsTest::givesLateFetchOfRepeatedShareNothingAfterIcons_data()
{
    QTest::addColumn<int>("peers");
    QTest::addColumn<bool>("fetchesIcons");

    QTest::newRow("icons fetched") << 1 << true;
    QTest::newRow("icons left") << 1 << false;
    QTest::newRow("icons of five peers fetched") << 5 << true;
}

/// A peer that connects again is told of a waiting share twice, and may act on the repetition
/// after it has fetched the file; in between, icons to it or to other peers take the other ports.
void SendNotificationsTest::givesLateFetchOfRepeatedShareNothingAfterIcons()
{
    QFETCH(int, peers);
    QFETCH(bool, fetchesIcons);
    constexpr int Count = Protocol::LastPayloadPort - Protocol::FirstPayloadPort;
    const QString icon = writeFile(host().homePath("mail.png"), "bytes");
    QVERIFY(startForwarding(device()));
    std::list<ScriptedPeer> others;
    for (int i = 1; i < peers; ++i) {
        const QString id = QString("peer%1").arg(i);
        ScriptedPeer &other = others.emplace_back(id, Credentials::named(id));
        QVERIFY(other.pairWith(host()));
        QVERIFY(startForwarding(host().device(id)));
    }

    share(peer(), writeFile(host().homePath("one"), randomBytes(100'000)));
    const QJsonObject first = peer().takePacket("tethra.share.request");
    ScriptedPeer again;
    QVERIFY(again.linkWith(host()));
    const QJsonObject repeated = again.takePacket("tethra.share.request");
    QCOMPARE(repeated, first);
    QCOMPARE(peer().fetchPayload(first), randomBytes(100'000));

    QList<ScriptedPeer *> receivers{&again};
    for (ScriptedPeer &other : others)
        receivers.append(&other);
    int fetched = 0;
    for (int i = 0; i < Count / peers; ++i) {
        notify(with(&Call::summary, QString::number(i), with(&Call::icon, icon)));
        for (ScriptedPeer *receiver : receivers) {
            const QJsonObject packet = receiver->takePacket(Packet);
            if (fetchesIcons && packet.contains("payloadTransferInfo")) {
                QCOMPARE(receiver->fetchPayload(packet), "bytes");
                ++fetched;
            }
        }
    }
    // Between them, the icons and the first file have had every port.
    QCOMPARE(fetched, fetchesIcons ? Count : 0);

    share(again, writeFile(host().homePath("two"), randomBytes(1000)));
    const QJsonObject second = again.takePacket("tethra.share.request");
    QCOMPARE(again.fetchPayload(repeated), "");
    QCOMPARE(again.fetchPayload(second), randomBytes(1000));
    TRY_COMPARE(host().notifications().summariesOnScreen().count("Upload succeeded"), 2);
}

void SendNotificationsTest::sendsPlainPacketWithoutUsableIcon()
{
    QVERIFY(startForwarding(device()));
    const auto keysOfPacket = [this](const Call &call) {
        notify(call);
        return peer().takePacket(Packet).keys();
    };
    const QStringList plain{"body", "id", "type"};
    const Call usable = with(&Call::icon, writeFile(host().homePath("mail.png"), "bytes"));

    QDBusArgument vastImage;
    vastImage.beginStructure();
    vastImage << 30'000 << 30'000 << -1 << true << 8 << 4 << QByteArray("few");
    vastImage.endStructure();

    QCOMPARE(keysOfPacket({}), plain);
    QCOMPARE(keysOfPacket(with(&Call::icon, "not-in-the-theme")), plain);
    QCOMPARE(keysOfPacket(with(&Call::icon, writeFile(host().homePath("empty.png"), {}))), plain);
    QCOMPARE(keysOfPacket(withHint("image-data", QVariant::fromValue(vastImage), usable)), plain);
    QCOMPARE(keysOfPacket(with(&Call::replacesId, 7U, usable)), plain);
    configure({{"generalSynchronizeIcons", false}});
    QCOMPARE(keysOfPacket(usable), plain);
}

void SendNotificationsTest::filters_data()
{
    QTest::addColumn<QVariantMap>("settings");
    QTest::addColumn<QList<Call>>("dropped");
    QTest::addColumn<QList<Call>>("passed");
    QTest::addColumn<QString>("ticker");

    const auto add = [](const char *name, const QVariantMap &settings, const QList<Call> &dropped,
                        const QList<Call> &passed, const QString &ticker = "Anna: Lunch at noon?") {
        QTest::newRow(name) << settings << dropped << passed << ticker;
    };
    const auto urgency = [](uchar level) {
        return withHint("urgency", QVariant::fromValue(level));
    };

    add("defaults", {}, {with(&Call::summary, ""), withHint("x-nemo-hidden", true)},
        {urgency(0), with(&Call::timeout, 5000), withHint("x-nemo-hidden", false),
         withHint("x-nemo-owner", "harbour-other")});
    add("persistent only", {{"generalPersistent", true}}, {with(&Call::timeout, 1)},
        {with(&Call::timeout, 0), with(&Call::timeout, -1)});
    add("urgency", {{"generalUrgency", 1}}, {urgency(0), withHint("urgency", "0")},
        {urgency(1), urgency(2), Call(), withHint("urgency", -1), withHint("urgency", "low")});
    add("inactive", mailIs(false), {Call()}, {with(&Call::appName, "Chat")});
    add("blacklist", mailIs(true, "[0-9]{4}"),
        {with(&Call::body, "Your code is 1234."), with(&Call::summary, "1234")}, {Call()});
    add("broken blacklist", mailIs(true, "Anna("), {}, {Call()});
    add("not an application", {{"applications/1/value", "Mail"}, {"applications/size", 1}}, {},
        {Call()});

    QVariantMap withoutBody = mailIs(true, "noon");
    withoutBody.insert("generalIncludeBody", false);
    add("without body", withoutBody, {with(&Call::summary, "At noon")}, {Call()}, "Anna");
}

void SendNotificationsTest::filters()
{
    QFETCH(QVariantMap, settings);
    QFETCH(QList<Call>, dropped);
    QFETCH(QList<Call>, passed);
    QFETCH(QString, ticker);

    configure(settings);
    QVERIFY(startForwarding(device()));

    for (const Call &call : dropped)
        notify(call);
    QCOMPARE(forwardedTickers(), QStringList());

    for (const Call &call : passed) {
        notify(call);
        QCOMPARE(forwardedTickers(), QStringList{ticker});
    }
}

void SendNotificationsTest::keepsOwnNotificationsToItself()
{
    QVERIFY(startForwarding(device()));

    peer().send("tethra.ping");
    host().notifications().await("Desk");

    QCOMPARE(forwardedTickers(), QStringList());
    QCOMPARE(storedApplications().keys(), QStringList{"End"});
}

void SendNotificationsTest::remembersApplicationsAndFollowsChanges()
{
    QVERIFY(startForwarding(device()));

    notify(with(&Call::icon, "first"));
    notify(with(&Call::icon, "second"));
    QCOMPARE(forwardedTickers().size(), 2);
    const NotifyingApplication mail = storedApplications().value("Mail");
    QCOMPARE(mail.icon, "first");
    QVERIFY(mail.active);
    QCOMPARE(mail.pattern, "");

    configure(mailIs(false));
    // A call follows the announcement of the change through the bus and Moorline's event queue.
    QVERIFY(device().call("hasPlugin", PluginId).toBool());
    notify({});
    QCOMPARE(forwardedTickers(), QStringList());
    QVERIFY(!storedApplications().value("Mail", mail).active);
}

void SendNotificationsTest::servesEachDeviceUntilItsLinkIsLost()
{
    QVERIFY(startForwarding(device()));
    ScriptedPeer laptop("laptop", Credentials::named("laptop"));
    QVERIFY(laptop.pairWith(host()));
    const qint64 threads = threadCount();
    QVERIFY(startForwarding(host().device(laptop.id())));
    QVERIFY(threadCount() > threads);

    notify({});
    QCOMPARE(laptop.takeBody(Packet), peer().takeBody(Packet));

    laptop.closeLink();
    TRY_VERIFY(threadCount() <= threads);
    notify({});
    QCOMPARE(forwardedTickers().size(), 1);
}

void SendNotificationsTest::leavesNoThreadsOrDescriptors()
{
    const qint64 threads = threadCount();
    const int descriptors = host().openDescriptors();

    for (int round = 0; round < 200; ++round) {
        setEnabled(true);
        setEnabled(false);
    }
    QVERIFY(startForwarding(device()));
    notify(withHint("file", QVariant::fromValue(QDBusUnixFileDescriptor(STDERR_FILENO))));
    QCOMPARE(forwardedTickers().size(), 1);
    setEnabled(false);

    TRY_COMPARE(threadCount(), threads);
    TRY_COMPARE(host().openDescriptors(), descriptors);
}

void SendNotificationsTest::quitsRightAfterSwitchingOn()
{
    const BusObject target = device();
    target.bus.send(QDBusMessage::createMethodCall(target.service, target.path, target.interface,
                                                   "setPluginEnabled")
                    << PluginId << true);
    QCOMPARE(host().quit(), 0);
    QVERIFY(host().log().contains("Loaded 0"));
}

void SendNotificationsTest::carriesOnWithoutBus()
{
    // Those who are connected stay so, but nobody else can join.
    QVERIFY(QFile::remove(host().rootPath("session-bus")));
    const qint64 threads = threadCount();

    setEnabled(true);
    TRY_VERIFY(threadCount() <= threads);
    QVERIFY(device().call("hasPlugin", PluginId).toBool());
    QVERIFY(peer().sync());
}

MOORLINE_TEST_MAIN(SendNotificationsTest)

#include "sendnotificationstest.moc"
