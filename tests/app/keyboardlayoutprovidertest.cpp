/*
 * Checks how layout files of the platform's keyboard become the five rows of keys that
 * KeyboardLayoutProvider offers, and what it keeps in QSettings. A test writes small layout files
 * into the sandbox, creates a provider only after that, and compares its rows as short strings.
 * Files and settings both outlast a provider, so some tests create a second one to see what it
 * takes over, and cleanup() removes both.
 */
#include "app/src/helper/keyboardlayoutprovider.h"
#include "tests/support/rig.h"

#include <QSettings>
#include <QSignalSpy>

namespace {

// Without a file name this is the folder itself, which cleanup() removes.
QString layoutPath(const QString &fileName = {})
{
    return Sandbox::machine().platformPath("/usr/share/maliit/plugins/com/jolla/layouts/"
                                           + fileName);
}

QByteArray rowOf(const QByteArray &keys)
{
    return "    KeyboardRow {\n        " + keys + "\n    }\n";
}

QByteArray rowOf(char letter)
{
    return rowOf(QByteArray("Key { caption: \"") + letter + "\" }");
}

/// Each key as its caption, followed by the other entries that it has.
QStringList describe(const QVariantList &row)
{
    QStringList keys;
    for (const QVariant &key : row) {
        // A copy, as take() below removes the caption so that the loop sees only the other
        // entries.
        QVariantMap entries = key.toMap();
        // Tells a key without a caption from one whose caption is empty, which readsKeys() expects
        // in places.
        QString text = entries.contains("caption") ? entries.take("caption").toString() : "missing";
        // A QVariantMap is sorted by key, so the entries come in alphabetical order, whatever
        // their order in the file.
        for (auto entry = entries.cbegin(); entry != entries.cend(); ++entry)
            text += ' ' + entry.key() + '=' + entry->toString();
        keys.append(text);
    }
    return keys;
}

} // namespace

class KeyboardLayoutProviderTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void cleanup();
    void startsWithDefaultsWhereThereAreNoLayouts();
    void putsThreeRowsBetweenFixedOnes();
    void readsKeys_data();
    void readsKeys();
    void switchesOnlyToLayoutThatExists();
    void remembersSettings();
    void listsSelectableLayouts();
};

// QtTest calls this after every data row too, so no layout or setting reaches the next one.
void KeyboardLayoutProviderTest::cleanup()
{
    QDir(layoutPath()).removeRecursively();
    QSettings().clear();
}

void KeyboardLayoutProviderTest::startsWithDefaultsWhereThereAreNoLayouts()
{
    const KeyboardLayoutProvider provider;

    QCOMPARE(provider.layout(), "en");
    QCOMPARE(provider.repeatInterval(), 200);
    QVERIFY(provider.feedback());
    QVERIFY(provider.layouts().isEmpty());
    QCOMPARE(provider.row1().size(), 7);
    // Without a layout the bottom row is empty as well, although its keys do not come from the
    // file either.
    QVERIFY((provider.row2() + provider.row3() + provider.row4() + provider.row5()).isEmpty());
}

void KeyboardLayoutProviderTest::putsThreeRowsBetweenFixedOnes()
{
    // Four rows for three places: x, a and b go to rows 2 to 4, and c must appear nowhere, as the
    // bottom row is the provider's own.
    writeFile(layoutPath("en.qml"), "import QtQuick 2.0\n\nKeyboardLayout {\n" + rowOf('x')
                                        + rowOf('a') + rowOf('b') + rowOf('c') + "}\n");
    const KeyboardLayoutProvider provider;

    QCOMPARE(
        describe(provider.row1()),
        QStringList({"esc", "F1 captionShifted=F7", "F2 captionShifted=F8", "F3 captionShifted=F9",
                     "F4 captionShifted=F10", "F5 captionShifted=F11", "F6 captionShifted=F12"}));
    QCOMPARE(describe(provider.row2()), QStringList({"x"}));
    QCOMPARE(describe(provider.row3()), QStringList({"a"}));
    QCOMPARE(describe(provider.row4()), QStringList({"b"}));
    QCOMPARE(describe(provider.row5()),
             QStringList({"?123 symView=ABC", "ctrl", ",", " ", ". symView=left",
                          "alt symView=down", "enter symView=right"}));
}

void KeyboardLayoutProviderTest::readsKeys_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QStringList>("keys");

    QTest::newRow("all entries") << rowOf(
        "Key { caption: \"q\"; captionShifted: \"Q\"; symView: \"1\"; symView2: \"€\" }")
                                 << QStringList{"q captionShifted=Q symView=1 symView2=€"};
    // A line break ends an entry as well as a semicolon does, and a key may span lines. A longer
    // text such as ".com" is accepted for symView.
    QTest::newRow("several lines")
        << rowOf("Key {\n  caption: \"ä\"\n  symView: \".com\"\n  }\n  Key { caption: \"b\" }")
        << QStringList{"ä symView=.com", "b"};
    // A caption of more than one character is emptied, and captionShifted goes with it, but the
    // key keeps its place in the row.
    QTest::newRow("long caption") << rowOf("Key { caption: \"ab\"; captionShifted: \"AB\" }")
                                  << QStringList{""};
    // The file has a backslash before the quote and two backslashes for the symbol. They must come
    // out as one character each, and the escaped quote must not end the text.
    QTest::newRow("escapes") << rowOf("Key { caption: \"\\\"\"; symView: \"\\\\\" }")
                             << QStringList{"\" symView=\\"};
    // The file has two keys here, but three are expected: one with an empty caption and the symbol
    // "up" stands between them.
    QTest::newRow("shift and backspace") << rowOf("ShiftKey {}\n  BackspaceKey {}")
                                         << QStringList{"shift", " symView=up", "backspace"};
    // The second row is never closed, so it is dropped as a whole, together with its key b.
    QTest::newRow("cut off") << rowOf('a') + "KeyboardRow {\n  Key {\n  caption: \"b\""
                             << QStringList{"a"};
    // A file without any row still brings the fixed bottom row, which readsKeys() checks by its
    // size of 7. Only a missing file leaves that row empty.
    QTest::newRow("no layout at all") << QByteArray("Hello\n") << QStringList();
}

void KeyboardLayoutProviderTest::readsKeys()
{
    QFETCH(QByteArray, file);
    QFETCH(QStringList, keys);
    writeFile(layoutPath("en.qml"), file);
    const KeyboardLayoutProvider provider;

    QCOMPARE(describe(provider.row2()), keys);
    QVERIFY(provider.row3().isEmpty());
    QCOMPARE(provider.row5().size(), 7);
}

void KeyboardLayoutProviderTest::switchesOnlyToLayoutThatExists()
{
    // The layout that is left has one row more than the one chosen. If old rows stayed, the a
    // would turn up behind the z below.
    writeFile(layoutPath("en.qml"), rowOf('y') + rowOf('a'));
    writeFile(layoutPath("de.qml"), rowOf('z'));
    KeyboardLayoutProvider provider;
    const QSignalSpy changes(&provider, &KeyboardLayoutProvider::layoutChanged);

    provider.setLayout("de");
    provider.setLayout("de");
    // Has to come before the call that logs the message. The test also fails if the message never
    // appears.
    QTest::ignoreMessage(QtDebugMsg, "Unknown layout:  \"fr\"");
    provider.setLayout("fr");

    // Three calls but two signals, and the layout is still "de": a name without a file must not
    // replace the one in use.
    QCOMPARE(changes.size(), 2);
    QCOMPARE(provider.layout(), "de");
    QCOMPARE(describe(provider.row2() + provider.row3()), QStringList({"z"}));
    QCOMPARE(QSettings().value("RemoteKeyboard/layout"), "de");
    // A new provider starts with the stored layout, so it must read the same row from de.qml.
    QCOMPARE(KeyboardLayoutProvider().row2(), provider.row2());
}

void KeyboardLayoutProviderTest::remembersSettings()
{
    KeyboardLayoutProvider provider;
    const QSignalSpy changes(&provider, &KeyboardLayoutProvider::settingsChanged);

    provider.setRepeatInterval(50);
    provider.setRepeatInterval(50);
    provider.setFeedback(false);

    // Setting the same interval again is reported too, hence three signals for three calls.
    QCOMPARE(changes.size(), 3);
    QCOMPARE(QSettings().value("RemoteKeyboard/repeatInterval"), 50);
    QCOMPARE(QSettings().value("RemoteKeyboard/keyboardFeedback"), false);
    const KeyboardLayoutProvider next;
    QCOMPARE(next.repeatInterval(), 50);
    QVERIFY(!next.feedback());
}

void KeyboardLayoutProviderTest::listsSelectableLayouts()
{
    // Besides notes.txt, which is no layout, the list has to leave out en_US, hi, kn, mr, te and
    // emoji. The short name ends at the first dot, so no.old.qml is listed as "no".
    for (const char *name : {"de.qml", "Fr.qml", "no.old.qml", "ru.qml", "en_US.qml", "hi.qml",
                             "kn.qml", "mr.qml", "te.qml", "emoji.qml", "notes.txt"}) {
        // Empty files will do, as the list is made from file names and the .conf files.
        writeFile(layoutPath(name), {});
    }
    writeFile(layoutPath("a.conf"), "[de.qml]\nname=German\n[ru.qml]\nname=Русский\n");
    // Names de.qml a second time, and this later file wins: "Deutsch" replaces "German". QSettings
    // reads a value with a comma as a list, yet the name for Fr.qml must come out whole.
    writeFile(layoutPath("b.conf"), "[de.qml]\nname=Deutsch\n[Fr.qml]\nname=Français, Canada\n");

    QStringList listed;
    for (const QVariant &entry : KeyboardLayoutProvider().layouts())
        listed.append(entry.toMap()["short"].toString() + ':' + entry.toMap()["long"].toString());

    // Sorted without regard to case, which puts Fr between de and no. A layout that no .conf file
    // names is still listed, with an empty long name.
    QCOMPARE(listed, QStringList({"de:Deutsch", "Fr:Français, Canada", "no:", "ru:Русский"}));
}

MOORLINE_TEST_MAIN(KeyboardLayoutProviderTest)

#include "keyboardlayoutprovidertest.moc"
