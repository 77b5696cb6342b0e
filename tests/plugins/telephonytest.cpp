#include "tests/support/contactsdatabase.h"
#include "tests/support/ofonoservice.h"
#include "tests/support/pairedtest.h"

namespace {

constexpr char Modem[] = "/ril_0";
constexpr char Call[] = "/ril_0/voicecall01";
constexpr char Number[] = "+358401";
constexpr char Name[] = "Ridirado, Rir";

using Bodies = QList<QJsonObject>;

QJsonObject callEvent(const QString &event, const QString &number = Number,
                      const QString &name = Name)
{
    return {{"event", event}, {"phoneNumber", number}, {"contactName", name}};
}

QJsonObject cancelled(QJsonObject event)
{
    event.insert("isCancel", true);
    return event;
}

} // namespace

class TelephonyTest : public PairedTest
{
    Q_OBJECT

    void prepareHost() override;
    void addCall(const QString &path, const QString &state, const QString &number = Number);
    void setState(const QString &path, const QString &state);
    void restartPlugin();
    /// All that has been reported since the last time, once Moorline has nothing left to handle.
    Bodies reports();

    std::unique_ptr<OfonoService> m_ofono;

private Q_SLOTS:
    void reportsCourseOfCall_data();
    void reportsCourseOfCall();
    void namesOnlyExactMatches();
    void reportsCallWhenNameCannotBeRead();
    void usesLatestNumber();
    void keepsSimultaneousCallsApart();
    void announcesNextCallOnSamePath();
    void reportsCallThatIsUnderWay();
    void followsModems();
    void followsModemWhoseCallsCannotBeListed();
    void reportsOnceAfterRestartOfOfono();
    void staysSilentWithoutOfono();
    void ignoresMuteRequest();
};

void TelephonyTest::prepareHost()
{
    ContactsDatabase(host()).add({{1, "Ona", {"+358402"}}, {2, Name, {"+358409", Number}}});
    m_ofono = std::make_unique<OfonoService>(host());
    m_ofono->addModem(Modem);
}

void TelephonyTest::addCall(const QString &path, const QString &state, const QString &number)
{
    m_ofono->addCall(path, {{"State", state}, {"LineIdentification", number}});
    m_ofono->sync();
}

void TelephonyTest::setState(const QString &path, const QString &state)
{
    m_ofono->setCallProperty(path, "State", state);
}

void TelephonyTest::restartPlugin()
{
    device().call("setPluginEnabled", "moorline_telephony", false);
    device().call("setPluginEnabled", "moorline_telephony", true);
}

Bodies TelephonyTest::reports()
{
    m_ofono->sync();
    if (!peer().sync())
        failTest("Moorline does not answer");
    return peer().takeBodies("tethra.telephony");
}

void TelephonyTest::reportsCourseOfCall_data()
{
    QTest::addColumn<QStringList>("states");
    QTest::addColumn<Bodies>("expected");

    const QJsonObject ringing = callEvent("ringing");
    const QJsonObject talking = callEvent("talking");
    QTest::newRow("answered") << QStringList{"incoming", "active", "disconnected"}
                              << Bodies{ringing, talking, cancelled(talking)};
    QTest::newRow("missed") << QStringList{"incoming", "disconnected"}
                            << Bodies{ringing, cancelled(ringing)};
    QTest::newRow("being dialled") << QStringList{"dialing"} << Bodies{talking};
    QTest::newRow("ringing at the other end") << QStringList{"alerting"} << Bodies{talking};
    QTest::newRow("outgoing, and held for a while")
        << QStringList{"dialing", "alerting", "active", "held", "active", "disconnected"}
        << Bodies{talking, cancelled(talking)};
    QTest::newRow("left waiting") << QStringList{"waiting", "disconnected"}
                                  << Bodies{cancelled(talking)};
}

void TelephonyTest::reportsCourseOfCall()
{
    QFETCH(QStringList, states);
    QFETCH(Bodies, expected);

    addCall(Call, states.takeFirst());
    for (const QString &state : states)
        setState(Call, state);
    m_ofono->removeCall(Call);

    QCOMPARE(reports(), expected);
}

void TelephonyTest::namesOnlyExactMatches()
{
    for (const QString number : {"+358 401", "+35840%", "' OR '1'='1", ""}) {
        addCall(Call, "incoming", number);
        m_ofono->removeCall(Call);
        QCOMPARE(reports(), Bodies{callEvent("ringing", number, number)});
    }
}

void TelephonyTest::reportsCallWhenNameCannotBeRead()
{
    ContactsDatabase(host()).execute("DROP TABLE PhoneNumbers");
    addCall(Call, "incoming");

    QCOMPARE(reports(), Bodies{callEvent("ringing", Number, "")});
    QVERIFY(host().log().contains("Getting contact name failed: \"no such table"));
}

void TelephonyTest::usesLatestNumber()
{
    m_ofono->addCall(Call, {{"State", "incoming"}});
    QCOMPARE(reports(), Bodies{callEvent("ringing", "", "")});

    m_ofono->setCallProperty(Call, "LineIdentification", Number);
    setState(Call, "disconnected");
    m_ofono->setCallProperty(Call, "Multiparty", false);
    QCOMPARE(reports(), Bodies{cancelled(callEvent("ringing"))});
}

void TelephonyTest::keepsSimultaneousCallsApart()
{
    const QString second = "/ril_0/voicecall02";
    addCall(Call, "active");
    addCall(second, "waiting", "+358402");
    QCOMPARE(reports(), Bodies{callEvent("talking")});

    setState(Call, "held");
    setState(second, "active");
    setState(Call, "disconnected");
    QCOMPARE(reports(),
             Bodies({callEvent("talking", "+358402", "Ona"), cancelled(callEvent("talking"))}));
}

void TelephonyTest::announcesNextCallOnSamePath()
{
    addCall(Call, "incoming");
    m_ofono->removeCall(Call);
    QCOMPARE(reports(), Bodies{callEvent("ringing")});

    addCall(Call, "incoming", "+358402");
    setState(Call, "disconnected");
    const QJsonObject ringing = callEvent("ringing", "+358402", "Ona");
    QCOMPARE(reports(), Bodies({ringing, cancelled(ringing)}));
}

void TelephonyTest::reportsCallThatIsUnderWay()
{
    addCall(Call, "incoming");
    QCOMPARE(reports().size(), 1);

    restartPlugin();
    QCOMPARE(reports(), Bodies{callEvent("ringing")});

    // As when the call arrives just while the plugin starts, and is both listed and announced.
    addCall(Call, "incoming");
    setState(Call, "disconnected");
    QCOMPARE(reports(), Bodies{cancelled(callEvent("ringing"))});
}

void TelephonyTest::followsModems()
{
    m_ofono->addModem("/ril_1");
    m_ofono->sync();
    addCall("/ril_1/voicecall01", "active");
    QCOMPARE(reports(), Bodies{callEvent("talking")});

    m_ofono->removeModem("/ril_1");
    addCall("/ril_1/voicecall02", "incoming", "+358402");
    setState("/ril_1/voicecall01", "disconnected");
    addCall(Call, "incoming");
    QCOMPARE(reports(), Bodies({cancelled(callEvent("talking")), callEvent("ringing")}));
}

void TelephonyTest::followsModemWhoseCallsCannotBeListed()
{
    m_ofono->breakMethod("GetCalls");
    restartPlugin();
    QVERIFY(host().log().contains("Fetching calls failed:"));

    addCall(Call, "incoming");
    QCOMPARE(reports(), Bodies{callEvent("ringing")});
}

void TelephonyTest::reportsOnceAfterRestartOfOfono()
{
    m_ofono.reset();
    m_ofono = std::make_unique<OfonoService>(host());
    m_ofono->addModem(Modem);
    m_ofono->sync();

    addCall(Call, "incoming");
    setState(Call, "disconnected");
    QCOMPARE(reports(), Bodies({callEvent("ringing"), cancelled(callEvent("ringing"))}));
    QCOMPARE(host().log().count("Call added"), 1);
}

void TelephonyTest::staysSilentWithoutOfono()
{
    m_ofono.reset();
    restartPlugin();
    QVERIFY(host().log().contains("Fetching modems failed:"));

    m_ofono = std::make_unique<OfonoService>(host());
    m_ofono->addModem(Modem);
    m_ofono->sync();
    addCall(Call, "incoming");
    QCOMPARE(reports(), Bodies());
}

void TelephonyTest::ignoresMuteRequest()
{
    addCall(Call, "incoming");
    peer().send("tethra.telephony.request_mute");

    QCOMPARE(reports(), Bodies{callEvent("ringing")});
    QVERIFY(!host().log().contains("discarding unsupported packet"));
}

MOORLINE_TEST_MAIN(TelephonyTest)

#include "telephonytest.moc"
