#include "tests/support/pairedtest.h"

class RemoteSystemVolumeTest : public PairedTest
{
    Q_OBJECT

private Q_SLOTS:
    void sendsRequests();
    void passesOnListAndChanges();
};

void RemoteSystemVolumeTest::sendsRequests()
{
    const BusObject volume = plugin("remotesystemvolume");
    QCOMPARE(volume.members(), QStringList({"method sendMuted(sb)", "method sendVolume(si)",
                                            "property deviceId: s read", "property sinks: ay read",
                                            "signal mutedChanged(sb)", "signal sinksChanged()",
                                            "signal volumeChanged(si)"}));

    volume.call("sendVolume", "hdmi", 70000);
    volume.call("sendMuted", "hdmi", true);

    QVERIFY(peer().sync());
    QCOMPARE(peer().takeBodies("tethra.systemvolume.request"),
             QList({json(R"({"requestSinks":true})"), json(R"({"name":"hdmi","volume":70000})"),
                    json(R"({"name":"hdmi","muted":true})")}));
}

void RemoteSystemVolumeTest::passesOnListAndChanges()
{
    const BusObject volume = plugin("remotesystemvolume");
    BusSpy lists(volume, "sinksChanged");
    BusSpy volumes(volume, "volumeChanged");
    BusSpy mutes(volume, "mutedChanged");
    QCOMPARE(volume.property("sinks"), QVariant(QByteArray()));

    peer().send("tethra.systemvolume", R"({"sinkList":[{"name":"hdmi"}],"volume":1})");
    lists.next();
    QCOMPARE(volume.property("sinks").toByteArray(),
             "[\n    {\n        \"name\": \"hdmi\"\n    }\n]\n");

    peer().send("tethra.systemvolume", R"({"sinkList":7})");
    lists.next();
    QCOMPARE(volume.property("sinks").toByteArray(), "");

    peer().send("tethra.systemvolume", R"({"name":"hdmi","muted":true})");
    peer().send("tethra.systemvolume", R"({"volume":"loud","muted":0})");
    QCOMPARE(mutes.next(), QVariantList({"hdmi", true}));
    QCOMPARE(mutes.next(), QVariantList({"", false}));
    QCOMPARE(volumes.next(), QVariantList({"", 0}));
}

MOORLINE_TEST_MAIN(RemoteSystemVolumeTest)

#include "remotesystemvolumetest.moc"
