#include "core/pluginloader.h"
#include "tests/support/pairedtest.h"

#include <QJsonArray>
#include <QRegularExpression>

namespace {

QStringList sorted(const QJsonValue &array)
{
    QStringList texts = array.toVariant().toStringList();
    texts.sort();
    return texts;
}

QStringList packetTypes(const QString &names)
{
    return names.split(' ').replaceInStrings(QRegularExpression("^"), "tethra.");
}

} // namespace

/// What peers and stored settings rely on across all the plugins.
class RegistryTest : public PairedTest
{
    Q_OBJECT

private Q_SLOTS:
    void loadsAllButNotificationForwarding();
    void announcesEachPacketTypeOnce();
    void exportsOnlyPluginsWithPath();
    void carriesTranslatedNames();
};

void RegistryTest::loadsAllButNotificationForwarding()
{
    QStringList ids{"tethra_ping",
                    "tethra_remotecontrol",
                    "tethra_remotecommands",
                    "tethra_runcommand",
                    "tethra_remotekeyboard",
                    "tethra_remotesystemvolume",
                    "moorline_batteryreport",
                    "moorline_contacts",
                    "moorline_clipboard",
                    "moorline_mprisremote",
                    "moorline_sendnotifications",
                    "moorline_share",
                    "moorline_telepathy",
                    "moorline_telephony",
                    "moorline_sftpserver"};
    QCOMPARE(PluginLoader::instance()->pluginIds(), ids);

    ids.removeOne("moorline_sendnotifications");
    ids.sort();
    QCOMPARE(sorted(QJsonValue::fromVariant(device().call("loadedPlugins"))), ids);
}

void RegistryTest::announcesEachPacketTypeOnce()
{
    QCOMPARE(sorted(peer().remoteIdentity()["incomingCapabilities"]),
             packetTypes("battery.request clipboard contacts.request_all_uids_timestamps "
                         "contacts.request_vcards_by_uid mousepad.echo mousepad.keyboardstate "
                         "mpris notification.request ping runcommand runcommand.request "
                         "sftp.request share.request sms.request systemvolume "
                         "telephony.request_mute"));
    QCOMPARE(sorted(peer().remoteIdentity()["outgoingCapabilities"]),
             packetTypes("battery clipboard contacts.response_uids_timestamps "
                         "contacts.response_vcards mousepad.request mpris.request notification "
                         "ping runcommand runcommand.request sftp share.request "
                         "systemvolume.request telephony"));
}

void RegistryTest::exportsOnlyPluginsWithPath()
{
    // Notification forwarding is off at first, and has no object when it is on either.
    device().call("setPluginEnabled", "moorline_sendnotifications", true);
    QVERIFY(device().call("hasPlugin", "moorline_sendnotifications").toBool());

    QCOMPARE(device().childNodes(),
             QStringList({"moor_mprisremote", "moorline_clipboard", "ping", "remotecommands",
                          "remotecontrol", "remotekeyboard", "remotesystemvolume", "share"}));
    QCOMPARE(plugin("moorline_clipboard").members(), QStringList{"method pushClipboard()"});
}

void RegistryTest::carriesTranslatedNames()
{
    QStringList translated;
    for (const QString &id : PluginLoader::instance()->pluginIds()) {
        const QStringList keys =
            PluginLoader::instance()->pluginMetaData(id).rawData()["KPlugin"].toObject().keys();
        const QStringList names = keys.filter("Name[");
        QCOMPARE(keys.filter("Description[").replaceInStrings("Description", "Name"), names);
        if (names.size() >= 33)
            translated.append(id);
    }
    QCOMPARE(translated,
             QStringList({"tethra_ping", "tethra_remotecontrol", "tethra_remotecommands",
                          "tethra_runcommand", "tethra_remotekeyboard", "tethra_remotesystemvolume",
                          "moorline_clipboard", "moorline_mprisremote",
                          "moorline_sendnotifications", "moorline_share"}));

    const QLocale before;
    QLocale::setDefault(QLocale("pt_BR"));
    const KPluginMetaData control =
        PluginLoader::instance()->pluginMetaData("tethra_remotecontrol");
    const QString name = control.name();
    const QString description = control.description();
    QLocale::setDefault(before);
    QCOMPARE(name, "Controle remoto");
    QCOMPARE(description, "Controle sistemas remotos");
}

MOORLINE_TEST_MAIN(RegistryTest)

#include "registrytest.moc"
