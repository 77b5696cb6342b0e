/*
 * Exercises the QML helper types, mostly through small snippets of JavaScript and partly straight
 * from C++. In the scripted tests, declare() compiles a one-object document against a chosen minor
 * version of Moorline.Qml, evaluate() runs code in the scope of that object, and the result is
 * compared as text. The types must be registered before a document can import them, so
 * initTestCase() does that ahead of all other slots. The declared objects share one engine. The
 * process tests start real programs and need sh and cat on the machine.
 */
#include "app/src/qmljs/qmljs.h"
#include "app/src/qmljs/hostaddressvalidator.h"
#include "app/src/qmljs/process.h"
#include "tests/support/sandbox.h"
#include "tests/support/testing.h"

#include <QQmlComponent>
#include <QQmlEngine>
#include <QQmlExpression>
#include <QSignalSpy>

#include <csignal>

namespace {

// A script error is returned as its description instead of failing here, so a broken snippet
// appears as a readable mismatch in the caller's comparison. The object must come from a QML
// component, because qmlContext() has no context for others.
QString evaluate(QObject *object, const QString &code)
{
    QQmlExpression expression(qmlContext(object), object, code);
    // Evaluation has to come before hasError(), which reports on the last run.
    const QString result = expression.evaluate().toString();
    return expression.hasError() ? expression.error().description() : result;
}

} // namespace

class QmlJsTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void offersTypesFromTheirVersion_data();
    void offersTypesFromTheirVersion();
    void evaluates_data();
    void evaluates();
    void validatesAddress_data();
    void validatesAddress();
    void runsProgram();
    void terminatesProgram();
    void reportsProgramThatCannotStart();
    void killsProgramSilentlyWhenDestroyed();

private:
    /// Null when it does not compile.
    std::unique_ptr<QObject> declare(const QByteArray &qml, int minorVersion = 6);

    // Tests hold their declared objects in local pointers, so those objects are gone before the
    // engine is.
    QQmlEngine m_engine;
};

std::unique_ptr<QObject> QmlJsTest::declare(const QByteArray &qml, int minorVersion)
{
    QQmlComponent component(&m_engine);
    // Version 4 gives "import QtQml 2.0; import Moorline.Qml 0.4; " followed by the snippet;
    // semicolons let it all stand on one line.
    component.setData("import QtQml 2.0; import Moorline.Qml 0." + QByteArray::number(minorVersion)
                          + "; " + qml,
                      {});
    return std::unique_ptr<QObject>(component.isReady() ? component.create() : nullptr);
}

void QmlJsTest::initTestCase()
{
    QmlJs::registerTypes();
}

void QmlJsTest::offersTypesFromTheirVersion_data()
{
    QTest::addColumn<int>("version");
    QTest::addColumn<QString>("types");

    // Names must be listed in the order in which the test probes them, since both sides are
    // compared as joined text.
    QTest::newRow("0.3") << 3 << "Url,Humanize";
    QTest::newRow("0.4") << 4 << "Url,Humanize,Process,Path";
    QTest::newRow("0.5") << 5 << "Url,Humanize,Process,Path";
    QTest::newRow("0.6") << 6 << "Url,Humanize,Process,Path,HostAddressValidator";
}

void QmlJsTest::offersTypesFromTheirVersion()
{
    QFETCH(int, version);
    QFETCH(QString, types);
    const auto object = declare("QtObject {}", version);
    QVERIFY(object);

    QStringList offered;
    for (const QString type : {"Url", "Humanize", "Process", "Path", "HostAddressValidator"}) {
        // In JavaScript, typeof on an unknown name yields "undefined" and does not throw, so a
        // type missing from this version is simply left out.
        if (evaluate(object.get(), "typeof " + type) != "undefined")
            offered.append(type);
    }
    QCOMPARE(offered.join(','), types);
}

void QmlJsTest::evaluates_data()
{
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("result");

    // Property names in these scripts must match exactly: an unknown one reads as undefined, which
    // join() turns into an empty field. The %20 in the path is expected back as a space.
    const QString url = "var u = Url.fromString('ftp://me:pw@host:21/a%20b/c.txt?k=v#top'); ";
    QTest::newRow("reading a URL")
        << url
               + "[u.scheme, u.autority, u.userInfo, u.userName, u.password, u.host, u.port, "
                 "u.path, u.fileName, u.query, u.fragment].join('|')"
        << "ftp|me:pw@host:21|me:pw|me|pw|host|21|/a b/c.txt|c.txt|k=v|top";
    // Port -1 removes the port from the text, and the bare percent sign in the path is written out
    // as %25.
    QTest::newRow("writing a URL")
        << url
               + "u.scheme = 'http'; u.userName = 'you'; u.password = 'x'; u.host = 'there'; "
                 "u.port = -1; u.path = '/50%'; u.query = 'q'; u.fragment = 'end'; u.toString()"
        << "http://you:x@there/50%25?q#end";
    QTest::newRow("writing an authority")
        << url + "u.autority = 'there:8'; u.userInfo = 'a:b'; u.autority"
        << "a:b@there:8";
    // The sum is "-1" only if the cleared URL prints as nothing and its port is back at -1,
    // meaning none.
    QTest::newRow("clearing a URL") << url + "u.clear(); u.toString() + u.port"
                                    << "-1";
    // An encoded %23 belongs to the path and must not start a fragment.
    QTest::newRow("from a URL") << "Url.fromUrl('file:///tmp/a%23b').path"
                                << "/tmp/a#b";

    QTest::newRow("folders") << "['/a/b/c.txt', '/c.txt', 'c.txt'].map(p => Path.dirname(p)).join()"
                             << "/a/b,/,.";

    // The first text is both row name and script source, so the engine itself works out
    // expressions such as 5 * 2 ** 30.
    const auto addSize = [](const char *bytes, const char *text) {
        QTest::addRow("%s bytes", bytes) << QString("Humanize.bytes(%1)").arg(bytes) << text;
    };
    addSize("0", "0 B");
    addSize("-5", "-5 B");
    addSize("1023", "1023 B");
    addSize("1024", "1.00 kB");
    addSize("-1536", "-1.50 kB");
    // 1048575 / 1024 is 1023.999, which rounds to 1024.00 but keeps kB: the unit is chosen before
    // rounding.
    addSize("1048575", "1024.00 kB");
    addSize("1048576", "1.00 MB");
    addSize("5 * 2 ** 30", "5.00 GB");
    addSize("2 ** 50", "1024.00 TB");
}

void QmlJsTest::evaluates()
{
    QFETCH(QString, code);
    QFETCH(QString, result);

    // The temporary object lives until the full expression ends, so it outlasts the script.
    QCOMPARE(evaluate(declare("QtObject {}").get(), code), result);
}

void QmlJsTest::validatesAddress_data()
{
    QTest::addColumn<QValidator::State>("state");

    for (const char *address : {"192.0.2.7", "::1", "2001:db8::7", "::ffff:192.0.2.7"})
        QTest::newRow(address) << QValidator::Acceptable;
    // Even hopeless text such as "desk" is Intermediate, not Invalid, because Qt's input fields
    // refuse a keystroke that makes the text Invalid, and half-typed addresses must remain
    // possible.
    for (const char *text : {"", "192", "192.0.2", "192.0.2.", "192.0.2.256", "2001:", "desk"})
        QTest::newRow(text) << QValidator::Intermediate;
}

void QmlJsTest::validatesAddress()
{
    QFETCH(QValidator::State, state);
    // The row name doubles as the input. It needs a variable because validate() takes both
    // arguments by non-const reference.
    QString input = QTest::currentDataTag();
    int position = 0;

    QCOMPARE(QmlJs::HostAddressValidator().validate(input, position), state);
}

void QmlJsTest::runsProgram()
{
    // The program reads this file by its relative name, so exit code 3 also proves that the
    // working directory was applied.
    writeFile(Sandbox::machine().homePath("code"), "3");
    const auto process = declare("Process {"
                                 "  property string log;"
                                 "  program: 'sh'; arguments: ['-c', 'exit $(cat code)'];"
                                 "  onStateChanged: log += state + ' ';"
                                 "  onStarted: log += 'started ';"
                                 "  onFinished: log += exitCode"
                                 "}");
    QVERIFY(process);
    process->setProperty("workingDirectory", Sandbox::machine().homePath());

    QCOMPARE(evaluate(process.get(), "start(); waitForFinished()"), "true");

    // The log fixes the order of signals: the Running state precedes started, and NotRunning
    // precedes finished.
    QCOMPARE(process->property("log"), "Starting Running started NotRunning 3");
    QCOMPARE(evaluate(process.get(), "[exitCode, exitStatus, normalExit].join()"),
             "3,NormalExit,true");
}

void QmlJsTest::terminatesProgram()
{
    const auto process = declare("Process {}");

    // Given "-", cat reads its standard input, which stays open, so it does not end by itself and
    // the wait of 1 ms below must time out.
    QCOMPARE(evaluate(process.get(), "start('cat', ['-']); waitForStarted()"), "true");
    QCOMPARE(evaluate(process.get(), "waitForFinished(1)"), "false");
    QCOMPARE(process->property("error"), "Timedout");

    // The wait succeeds because the program ended, even though ending by a signal counts as a
    // crash. That error also replaces the earlier Timedout.
    QCOMPARE(evaluate(process.get(), "terminate(); waitForFinished()"), "true");
    QCOMPARE(evaluate(process.get(), "[error, exitStatus, normalExit].join()"),
             "Crashed,CrashExit,false");
}

void QmlJsTest::reportsProgramThatCannotStart()
{
    QmlJs::Process process;
    // Connected before start() so that an error emitted from within that call is counted too.
    const QSignalSpy errors(&process, &QmlJs::Process::errorOccurred);

    process.start("/no/such/program", {});

    TRY_COMPARE(errors.size(), 1);
    QCOMPARE(process.error(), "FailedToStart");
    QCOMPARE(process.state(), "NotRunning");
}

void QmlJsTest::killsProgramSilentlyWhenDestroyed()
{
    auto process = std::make_unique<QmlJs::Process>();
    process->start("cat", {});
    QVERIFY(process->waitForStarted());
    const auto id = static_cast<pid_t>(process->processId());
    // The spy keeps its own record, so it can still be read once the process object is gone.
    const QSignalSpy ends(process.get(), &QmlJs::Process::finished);

    // QTest also fails the test if this expected warning does not appear.
    QTest::ignoreMessage(QtWarningMsg,
                         "QProcess: Destroyed while process (\"cat\") is still running.");
    process.reset();

    // Signal 0 sends nothing and only asks whether the process exists. A killed but unreaped child
    // would still exist, so -1 shows that it was reaped as well.
    QCOMPARE(::kill(id, 0), -1);
    QCOMPARE(ends.size(), 0);
}

MOORLINE_TEST_MAIN(QmlJsTest)

#include "qmljstest.moc"
