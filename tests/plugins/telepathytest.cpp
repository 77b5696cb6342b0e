#include "tests/support/pairedtest.h"

#include <QDBusContext>

/// Stands for the phone's messaging application.
class MessagingApplication : public QObject, protected QDBusContext
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.nemomobile.qmlmessages")

public:
    enum Behaviour { Accepts, Refuses, Hangs };
    using Message = QPair<QStringList, QString>;

    explicit MessagingApplication(QDBusConnection bus, Behaviour behaviour = Accepts)
        : m_behaviour(behaviour)
    {
        bus.registerObject("/", this, QDBusConnection::ExportScriptableSlots);
        bus.registerService("org.nemomobile.qmlmessages");
    }

    QList<Message> started;

public Q_SLOTS:
    Q_SCRIPTABLE void startSMS(const QStringList &recipients, const QString &text)
    {
        started.append({recipients, text});
        setDelayedReply(m_behaviour == Hangs);
        if (m_behaviour == Refuses)
            sendErrorReply(QDBusError::Failed, "No SIM card");
    }

private:
    const Behaviour m_behaviour;
};

class TelepathyTest : public PairedTest
{
    Q_OBJECT

private Q_SLOTS:
    void startsMessageOnlyWhenAsked();
    void logsAbsentApplicationAndFindsItLater();
    void logsRefusal();
    void isNotHeldUpByApplication();

private:
    void request(const QByteArray &body = R"({"sendSms":true})")
    {
        peer().send("tethra.sms.request", body);
    }
};

void TelepathyTest::startsMessageOnlyWhenAsked()
{
    const MessagingApplication application(host().sessionBus());

    request(R"({"phoneNumber":"1","messageBody":"not asked"})");
    request(R"({"sendSms":false,"phoneNumber":"2","messageBody":"declined"})");
    request(R"({"sendSms":{},"phoneNumber":"3","messageBody":"wrong type"})");
    request(R"({"sendSms":true,"phoneNumber":"+49 30 1234","messageBody":"Grüße\n😀"})");
    request(R"({"sendSms":true})");
    request(R"({"sendSms":true,"phoneNumber":112,"messageBody":{}})");

    const QList<MessagingApplication::Message> expected{
        {{"+49 30 1234"}, "Grüße\n😀"}, {{""}, ""}, {{"112"}, ""}};
    TRY_COMPARE(application.started, expected);
}

void TelepathyTest::logsAbsentApplicationAndFindsItLater()
{
    request();
    QVERIFY(host().awaitLog("no connection to message app possible"));

    const MessagingApplication application(host().sessionBus());
    request();
    TRY_COMPARE(application.started.size(), 1);
}

void TelepathyTest::logsRefusal()
{
    const MessagingApplication application(host().sessionBus(), MessagingApplication::Refuses);
    request();
    QVERIFY(host().awaitLog(R"(could not start message: "No SIM card")"));
}

void TelepathyTest::isNotHeldUpByApplication()
{
    const MessagingApplication application(host().sessionBus(), MessagingApplication::Hangs);
    request();
    TRY_COMPARE(application.started.size(), 1);
    QVERIFY(peer().sync());
}

MOORLINE_TEST_MAIN(TelepathyTest)

#include "telepathytest.moc"
