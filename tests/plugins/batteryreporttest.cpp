#include "tests/support/mceservice.h"
#include "tests/support/pairedtest.h"

namespace {

constexpr char Battery[] = "tethra.battery";
constexpr char Request[] = "tethra.battery.request";

using Bodies = QList<QJsonObject>;

QJsonObject report(int charge, bool isCharging, int thresholdEvent)
{
    return {
        {"currentCharge", charge}, {"isCharging", isCharging}, {"thresholdEvent", thresholdEvent}};
}

} // namespace

class BatteryReportTest : public PairedTest
{
    Q_OBJECT

    void prepareHost() override { m_mce = std::make_unique<MceService>(host(), 80, "on"); }
    /// All that has been reported since the last time, once Moorline has nothing left to handle.
    Bodies reports();
    Bodies reportsAfterRequest();

    std::unique_ptr<MceService> m_mce;

private Q_SLOTS:
    void init();

    void reportsEveryIndication();
    void answersOnlyRealRequests();
    void survivesRestartOfMce();
    void staysSilentAfterFailedRead_data();
    void staysSilentAfterFailedRead();
    void staysSilentWithoutMce();
    void staysSilentWithoutSystemBus();
};

Bodies BatteryReportTest::reports()
{
    m_mce->sync();
    if (!peer().sync())
        failTest("Moorline does not answer");
    return peer().takeBodies(Battery);
}

Bodies BatteryReportTest::reportsAfterRequest()
{
    m_mce->sync();
    peer().send(Request, R"({"request":true})");
    return reports();
}

void BatteryReportTest::init()
{
    PairedTest::init();
    QCOMPARE(reports(), Bodies{report(80, true, 0)});
}

void BatteryReportTest::reportsEveryIndication()
{
    m_mce->setChargerState("off");
    m_mce->setLevel(9);
    m_mce->setLevel(9);
    m_mce->setBatteryStatus("low");
    m_mce->setChargerState("on");
    m_mce->setBatteryStatus("empty");
    m_mce->setChargerState("unknown");

    QCOMPARE(reports(), Bodies({report(80, false, 0), report(9, false, 0), report(9, false, 0),
                                report(9, false, 1), report(9, true, 1), report(9, true, 0),
                                report(9, false, 0)}));
}

void BatteryReportTest::answersOnlyRealRequests()
{
    for (const char *body : {"{}", R"({"request":false})", R"({"request":null})",
                             R"({"request":{"a":1}})", R"({"request":[true]})", "7"}) {
        peer().send(Request, body);
    }
    QCOMPARE(reports(), Bodies());
    QCOMPARE(reportsAfterRequest(), Bodies{report(80, true, 0)});
}

void BatteryReportTest::survivesRestartOfMce()
{
    m_mce->leaveBus();
    QCOMPARE(reportsAfterRequest(), Bodies());

    m_mce = std::make_unique<MceService>(host(), 7, "off", "low");
    QCOMPARE(reports(), Bodies{report(7, false, 1)});

    m_mce->setLevel(6);
    QCOMPARE(reports(), Bodies{report(6, false, 1)});
}

void BatteryReportTest::staysSilentAfterFailedRead_data()
{
    QTest::addColumn<QString>("method");
    QTest::addColumn<QString>("warning");

    QTest::newRow("level") << "get_battery_level"
                           << "Failed to read charge:";
    QTest::newRow("charger") << "get_charger_state"
                             << "Failed to read charger state:";
    QTest::newRow("status") << "get_battery_status"
                            << "Failed to read battery status:";
}

void BatteryReportTest::staysSilentAfterFailedRead()
{
    QFETCH(QString, method);
    QFETCH(QString, warning);

    m_mce.reset();
    m_mce = std::make_unique<MceService>(host(), 50);
    m_mce->breakMethod(method);
    QVERIFY(host().awaitLog(warning + " \"Out of order\""));

    m_mce->setLevel(49);
    m_mce->setChargerState("on");
    m_mce->setBatteryStatus("ok");
    QCOMPARE(reportsAfterRequest(), Bodies());

    m_mce.reset();
    m_mce = std::make_unique<MceService>(host(), 48);
    QCOMPARE(reports(), Bodies{report(48, false, 0)});
}

void BatteryReportTest::staysSilentWithoutMce()
{
    QCOMPARE(host().quit(), 0);
    m_mce.reset();
    QVERIFY(host().start());
    QVERIFY(peer().linkWith(host()));
    QVERIFY(host().awaitLog("Failed to read MCE service owner:"));

    m_mce = std::make_unique<MceService>(host(), 50);
    m_mce->setLevel(49);
    QCOMPARE(reportsAfterRequest(), Bodies());
}

void BatteryReportTest::staysSilentWithoutSystemBus()
{
    QCOMPARE(host().quit(), 0);
    host().environment().insert("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + host().rootPath("none"));
    QVERIFY(host().start());
    QVERIFY(peer().linkWith(host()));

    QVERIFY(host().awaitLog("Failed to connect to MCE request interface:"));
    QCOMPARE(reportsAfterRequest(), Bodies());
}

MOORLINE_TEST_MAIN(BatteryReportTest)

#include "batteryreporttest.moc"
