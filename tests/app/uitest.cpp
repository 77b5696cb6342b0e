/*
 * Runs the UI object inside the test program and checks it through its D-Bus methods, its signals
 * and the settings it stores. Each test starts from init() with a new object, cleared settings and
 * no systemctl, and a test that needs the command puts a script in its place. The command may
 * still be running when setRunInBackground() returns, so the tests wait for isSystemctlReleased()
 * before they go on. The service name and PATH are set once and hold for all tests.
 */
#include "app/src/ui.h"

#include "app/src/helper/keyboardlayoutprovider.h"
#include "app/src/qmltypes.h"
#include "tests/support/rig.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QQuickView>
#include <QRegularExpression>
#include <QSettings>
#include <QSignalSpy>

#include <sys/mount.h>

using Moorline::UI;

class UiTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup() { m_ui.reset(); }

    void exportsOnlyItsThreeMethods();
    void createsWindowOnceAndDeletesIt();
    void ignoresPageOfUnknownDevice();
    void switchesServiceWithBackgroundRunning();
    void logsFailureOfSystemctl_data();
    void logsFailureOfSystemctl();
    void tellsOfSettingsThatCannotBeStored();
    void storesPastLockOfOtherWriter();

private:
    static Machine &machine() { return Sandbox::machine(); }
    // The process that runs systemctl is a child object of the UI. Once no such child is left, the
    // command has ended and its object has been deleted.
    bool isSystemctlReleased() const { return m_ui->findChildren<QProcess *>().isEmpty(); }

    std::unique_ptr<UI> m_ui;
};

void UiTest::initTestCase()
{
    Moorline::registerQmlTypes();
    // The test program takes the service name itself, so calls through machine().ui() arrive at
    // the object in this process.
    QVERIFY(QDBusConnection::sessionBus().registerService(machine().ui().service));
    // The real systemctl must be out of reach.
    qputenv("PATH", machine().rootPath("bin").toUtf8());
}

void UiTest::init()
{
    QSettings().clear();
    // Removes the script of the test before. The row "is missing" relies on finding no command at
    // all.
    QFile::remove(machine().rootPath("bin/systemctl"));
    m_ui = std::make_unique<UI>(true);
    TRY_VERIFY(machine().daemon().exists());
}

void UiTest::exportsOnlyItsThreeMethods()
{
    // Compares the whole list, so a further exported signal, property or method fails the test as
    // well.
    QCOMPARE(machine().ui().members(),
             QStringList({"method openDevicePage(s)", "method quit()", "method showMainWindow()"}));
}

void UiTest::createsWindowOnceAndDeletesIt()
{
    // The constructor alone must not open a window, only the call that follows.
    QVERIFY(QGuiApplication::allWindows().isEmpty());
    machine().ui().call("showMainWindow");
    const QWindowList windows = QGuiApplication::allWindows();
    QCOMPARE(windows.size(), 1);
    QCOMPARE(windows.first()->visibility(), QWindow::FullScreen);

    machine().ui().call("showMainWindow");
    // The lists hold pointers, so equality means that the second call kept the same window and did
    // not replace it.
    QCOMPARE(QGuiApplication::allWindows(), windows);
    QCOMPARE(qobject_cast<QQuickView *>(windows.first())->status(), QQuickView::Ready);

    m_ui.reset();
    QVERIFY(QGuiApplication::allWindows().isEmpty());
}

void UiTest::ignoresPageOfUnknownDevice()
{
    const QSignalSpy opening(m_ui.get(), &UI::openingDevicePage);
    // Has to be announced before the call. The test also fails if this message never comes.
    QTest::ignoreMessage(QtCriticalMsg,
                         R"(while opening device page: device with id "nobody" does not exist.)");

    machine().ui().call("openDevicePage", "nobody");
    QCOMPARE(opening.size(), 0);
    QVERIFY(QGuiApplication::allWindows().isEmpty());
}

void UiTest::switchesServiceWithBackgroundRunning()
{
    // Appends its arguments to a file, one line for each run, which shows later how often and in
    // what order it was called.
    machine().addProgram("systemctl", R"(echo "$@" >> "$HOME/calls")");
    const QSignalSpy changes(m_ui.get(), &UI::runInBackgroundChanged);

    // Each value is set twice, and the second time must change nothing. Of the four calls, the
    // first and the third count, which gives two signals and two lines in the file.
    for (const bool value : {true, true, false, false}) {
        m_ui->setRunInBackground(value);
        QCOMPARE(QSettings().value("UI/runInBackground"), QVariant(value));
        QCOMPARE(QGuiApplication::quitOnLastWindowClosed(), !value);
        // Waiting within the loop keeps "enable" and "disable" from running at the same time and
        // writing their lines in either order.
        TRY_VERIFY(isSystemctlReleased());
    }
    QCOMPARE(changes.size(), 2);
    QCOMPARE(readFile(machine().homePath("calls")),
             "--user enable /usr/share/harbour-moorline/harbour-moorline.service\n"
             "--user disable /usr/share/harbour-moorline/harbour-moorline.service\n");
}

void UiTest::logsFailureOfSystemctl_data()
{
    QTest::addColumn<QByteArray>("script");
    QTest::addColumn<QString>("reason");

    // Here printf writes "no" to the error output without a line break, and the message must quote
    // it next to the exit code.
    QTest::newRow("fails") << QByteArray("printf no >&2; exit 3") << R"(exited with 3: "no")";
    // The shell kills itself with a signal, so there is no exit code to report.
    QTest::newRow("crashes") << QByteArray("kill -KILL $$") << "crashed:";
    QTest::newRow("is missing") << QByteArray() << "could not be started:";
}

void UiTest::logsFailureOfSystemctl()
{
    QFETCH(QByteArray, script);
    QFETCH(QString, reason);
    if (!script.isEmpty())
        machine().addProgram("systemctl", script);
    // The reason becomes part of the pattern as it stands, so a row must not hold characters that
    // mean something else in a regular expression.
    QTest::ignoreMessage(QtCriticalMsg,
                         QRegularExpression("^Unable to +register service: systemctl " + reason));

    m_ui->setRunInBackground(true);
    TRY_VERIFY(isSystemctlReleased());
    // The failed command does not take the setting back.
    QVERIFY(m_ui->runInBackground());
}

void UiTest::tellsOfSettingsThatCannotBeStored()
{
    // The home folder outlives a single test, and an earlier one leaves this file. The check at
    // the end needs it gone.
    QFile::remove(machine().homePath("calls"));
    machine().addProgram("systemctl", R"(echo "$@" >> "$HOME/calls")");
    writeFile(machine().platformPath("/usr/share/maliit/plugins/com/jolla/layouts/de.qml"),
              "KeyboardRow {\n    Key { caption: \"z\" }\n  }\n");
    KeyboardLayoutProvider keyboard;
    const QSignalSpy layoutChanges(&keyboard, &KeyboardLayoutProvider::layoutChanged);
    const QSignalSpy changes(m_ui.get(), &UI::runInBackgroundChanged);
    const QSignalSpy keyboardChanges(&keyboard, &KeyboardLayoutProvider::settingsChanged);
    // The flag belongs to the application and not to the UI object, so its value here depends on
    // the tests before.
    const bool quitsOnClose = QGuiApplication::quitOnLastWindowClosed();

    const QString folder = QFileInfo(QSettings().fileName()).absolutePath();
    QVERIFY(QDir().mkpath(folder));
    // The folder is mounted onto itself to become a mount of its own. Linux ignores the read-only
    // flag while it makes a bind mount, hence the second call, which changes this mount alone.
    QCOMPARE(::mount(qPrintable(folder), qPrintable(folder), nullptr, MS_BIND, nullptr), 0);
    QCOMPARE(
        ::mount(nullptr, qPrintable(folder), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr),
        0);
    // The folder is released right after these four calls and before the first check, because a
    // failing QCOMPARE returns at once and would leave it read-only for later tests.
    m_ui->setRunInBackground(true);
    keyboard.setRepeatInterval(50);
    keyboard.setFeedback(false);
    keyboard.setLayout("de");
    ::umount2(qPrintable(folder), MNT_DETACH);

    // Each tells its controls to show what is stored, which is what is in use.
    QCOMPARE(changes.size(), 1);
    QVERIFY(!m_ui->runInBackground());
    QCOMPARE(QGuiApplication::quitOnLastWindowClosed(), quitsOnClose);
    // One signal for the interval and one for the feedback. The layout has a signal of its own.
    QCOMPARE(keyboardChanges.size(), 2);
    QCOMPARE(keyboard.repeatInterval(), 200);
    QVERIFY(keyboard.feedback());
    QCOMPARE(layoutChanges.size(), 1);
    QCOMPARE(keyboard.layout(), "en");
    QCOMPARE(keyboard.row2(), QVariantList());
    // A setting that could not be stored must not reach systemctl either.
    QVERIFY(!QFile::exists(machine().homePath("calls")));
    const auto told = [] {
        QStringList bodies;
        for (const ShownNotification &shown : machine().notifications().onScreen()) {
            if (shown.summary == "Not saved")
                bodies.append(shown.body);
        }
        return bodies;
    };
    // Waits for the number first, since the notifications may arrive late, and then compares the
    // texts in the order of the four calls.
    TRY_COMPARE(told().size(), 4);
    QCOMPARE(told(),
             QStringList({
                 "Could not save whether the app keeps running in the background: The storage "
                 "can only be read",
                 "Could not save the repeat interval of the keyboard: The storage can only be read",
                 "Could not save whether the keyboard gives feedback: The storage can only be read",
                 "Could not save the keyboard layout: The storage can only be read",
             }));
}

void UiTest::storesPastLockOfOtherWriter()
{
    // A lock of another host is one whose holder cannot be looked for, which the settings library
    // waits half a minute for.
    writeFile(QSettings().fileName() + ".lock", "1\nsystemd\nelsewhere\n");
    machine().addProgram("systemctl", "true");
    KeyboardLayoutProvider keyboard;

    QElapsedTimer timer;
    timer.start();
    m_ui->setRunInBackground(true);
    keyboard.setRepeatInterval(50);
    // Both writes together must stay below a second, so neither may wait for the lock to expire.
    QVERIFY(timer.elapsed() < 1000);
    QCOMPARE(QSettings().value("UI/runInBackground"), true);
    QCOMPARE(QSettings().value("RemoteKeyboard/repeatInterval"), 50);
    TRY_VERIFY(isSystemctlReleased());
}

MOORLINE_TEST_MAIN(UiTest)

#include "uitest.moc"
