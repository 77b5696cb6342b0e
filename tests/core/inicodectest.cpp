/*
 * Holds IniCodec to QSettings as the reference: both write the same maps and read the same texts,
 * and bytes, keys and values must agree. Rows written by hand cover single forms, and two
 * generators with a fixed seed mix them. Maps go through the writer first, in
 * agreesWithQSettings() and its generated counterpart, while texts go through the reader first and
 * are then written back, in compareReadingAndRewriting(). Values that cannot be read have no such
 * reference, so they are held to fixed reasons and must be written back byte for byte. Where
 * QSettings wrote a file itself, it reads a copy under another name.
 */
#include "core/inicodec.h"
#include "tests/support/rig.h"

#include <QDateTime>
#include <QPoint>
#include <QRandomGenerator>
#include <QRect>
#include <QSettings>
#include <QSize>
#include <QTemporaryDir>
#include <QTimeZone>
#include <QUrl>
#include <QUuid>

namespace {

/// QSettings lists keys as they are in the file, such as those of an empty section with a
/// leading slash, but looks each up without slashes at its ends or doubled ones, and an empty one
/// not at all. It gives the values of the others only once it has written them back so.
bool isLookedUpAsListed(const QString &key)
{
    // So "a/b" passes, while "", "/name", "a/" and "a//b" do not.
    return !key.isEmpty() && !key.startsWith(u'/') && !key.endsWith(u'/') && !key.contains("//");
}

// A key that cannot be looked up stays in the map with an invalid value, so that a comparison of
// keys still covers it. Callers compare the values of such keys by other means.
QVariantMap readByQSettings(const QString &path)
{
    // Nothing is set on this object, so reading leaves the file as it is.
    const QSettings settings(path, QSettings::IniFormat);
    QVariantMap values;
    for (const QString &key : settings.allKeys())
        values.insert(key, isLookedUpAsListed(key) ? settings.value(key) : QVariant());
    return values;
}

// The same build draws the same sequence from it in each run, so a failing round can be found
// again by its number. Another build may draw other rounds, since C++ leaves open in which order
// arguments such as those of QSize(number(), number()) are evaluated.
constexpr quint32 Seed = 1716;
constexpr int Rounds = 1000;
// The byte-order mark of UTF-8. It decides how QSettings takes the bytes beyond ASCII in a file,
// and so which comparison compareReadingAndRewriting() makes.
const QByteArray Mark = "\xef\xbb\xbf";

/// A text of up to that many characters, of those that call for quotes, escapes or other forms.
QString generatedText(QRandomGenerator &random, int maxLength, const QString &alphabet)
{
    QString text;
    // The upper end of bounded() is excluded, so a maxLength of 6 gives lengths from 0 to 6.
    const int length = random.bounded(maxLength + 1);
    for (int i = 0; i < length; ++i) {
        const QChar ch = alphabet.at(random.bounded(alphabet.size()));
        text += ch;
        // An emoji takes two places in the alphabet. A draw of its first half brings the second
        // along, and a draw of the second half is taken back, so no half is ever left alone. A
        // length of 2 can therefore give four units or none. Finding the second half by indexOf()
        // needs an alphabet with just one character that begins with this first half.
        if (ch.isHighSurrogate())
            text += alphabet.at(alphabet.indexOf(ch) + 1);
        else if (ch.isLowSurrogate())
            text.chop(1);
    }
    return text;
}

/// Groups of one to three levels, with names of what a key may hold but a backslash and an empty
/// level, which QSettings takes for the slash between levels.
QString generatedKey(QRandomGenerator &random)
{
    // Neither slash nor backslash is in it, so the levels of a key come from the join at the end
    // alone.
    static const QString alphabet = QString::fromUtf8(u8"aZ09_-. %=;,\"#[]@äßÿ€😀\t\nGeneral");
    QStringList levels;
    for (int i = random.bounded(1, 4); i > 0; --i) {
        QString level;
        // A drawn text may be empty, and an empty level would double a slash or put one at an end.
        // So this draws until there is something. One draw in eight gives the whole word General,
        // which a section name treats in its own way.
        while (level.isEmpty())
            level =
                random.bounded(8) == 0 ? QString("General") : generatedText(random, 6, alphabet);
        levels.append(level);
    }
    return levels.join(u'/');
}

// The elements of a list are drawn with mayBeList false, which leaves out cases 10 and 11. So a
// generated list never holds another, and the recursion ends after one step.
QVariant generatedValue(QRandomGenerator &random, bool mayBeList = true)
{
    // The zero character is added on its own, because fromUtf8() would end the text at one inside
    // the literal.
    static const QString alphabet =
        QString::fromUtf8(u8"ab 0F9,;=\"\\@()%\t\n\r\a\f\v\x01\x7fäÿ€😀") + QChar(0);
    const auto number = [&random] { return random.bounded(-1000, 1000); };
    // Draws 0 to 11, or 0 to 9 without lists. There is no case 9, so that draw gives a plain text
    // by the default.
    switch (random.bounded(mayBeList ? 12 : 10)) {
    case 0:
        // An at sign at the start looks like the beginning of a typed value such as "@Size(", and
        // blanks at the ends like those around a value. Both have to survive as part of the text.
        return random.bounded(2) == 0 ? QVariant("@" + generatedText(random, 8, alphabet))
                                      : QVariant(" " + generatedText(random, 8, alphabet) + " ");
    case 1:
        return number();
    case 2:
        return random.bounded(2) == 0;
    case 3:
        // A fraction from 0 up to 1 times a whole number of either sign, so that long rows of
        // decimals come up.
        return random.generateDouble() * number();
    case 4: {
        // Up to eleven bytes of any value, zero and those beyond ASCII included.
        QByteArray bytes;
        for (int i = random.bounded(12); i > 0; --i)
            bytes += char(random.bounded(256));
        return bytes;
    }
    case 5:
        return QSize(number(), number());
    case 6:
        return QPoint(number(), number());
    case 7:
        return QRect(number(), number(), number(), number());
    case 8:
        return QVariant();
    case 10: {
        // None to three texts, so that the empty list and the list of one, which are easily
        // confused with other values on file, come up often.
        QStringList texts;
        for (int i = random.bounded(4); i > 0; --i)
            texts.append(generatedText(random, 6, alphabet));
        return texts;
    }
    case 11: {
        QVariantList values;
        for (int i = random.bounded(4); i > 0; --i)
            values.append(generatedValue(random, false));
        return values;
    }
    default:
        return generatedText(random, 12, alphabet);
    }
}

/// A file as an editor may leave it: lines of pieces of every form that the reader tells apart.
QByteArray generatedFile(QRandomGenerator &random)
{
    // Openings such as "@Size(" are apart from numbers and the closing parenthesis, and "%" from
    // its digits. So whole forms come up as well as broken ones: "%" and "41" make an escape, "%"
    // and "x" do not.
    static const QList<QByteArray> pieces{
        "[",      "]",   "=",    ";",       ",",           "\"",       "\\",
        " ",      "\t",  "\f",   "\v",      "\r",          "\n",       "\r\n",
        "%",      "%U",  "41",   "-1",      "00e9",        "@Size(",   "@Point(",
        "@Rect(", ")",   "1 2",  "3 4",     "@ByteArray(", "@String(", "@Invalid()",
        "@@",     "x",   "key",  "General", u8"ä",         "\xff",     "\\x41",
        "\\0",    "\\n", "\\\n", "\\\r\n",  "/",           "#",        Mark,
    };
    // One file in four begins with the mark for certain. It is also among the pieces, so it may
    // turn up at any other place.
    QByteArray text = random.bounded(4) == 0 ? Mark : QByteArray();
    for (int line = random.bounded(1, 6); line > 0; --line) {
        for (int i = random.bounded(1, 8); i > 0; --i)
            text += pieces.at(random.bounded(pieces.size()));
        // In three of four lines something splits the pieces: an equals sign, which makes a
        // setting of them, or a new line with an opening bracket. The rest are left to what the
        // pieces hold.
        if (random.bounded(4) != 0)
            text += random.bounded(2) == 0 ? "=" : "\n[";
        for (int i = random.bounded(6); i > 0; --i)
            text += pieces.at(random.bounded(pieces.size()));
        // One line in eight has no end of its own, so it runs into the next one or ends the file
        // in the middle of a line.
        if (random.bounded(8) != 0)
            text += '\n';
    }
    return text;
}

/// Each key with its value and the value's type, so that a difference shows where it is.
QStringList describe(const QVariantMap &values)
{
    QStringList entries;
    // A map is walked in the order of its keys, so the descriptions of two equal maps match entry
    // by entry.
    for (auto value = values.cbegin(); value != values.cend(); ++value) {
        QString entry;
        // An entry reads like: "count" = QVariant(int, -42). The QDebug object ends with this
        // statement, so its output is complete in the entry before that is appended.
        QDebug(&entry).nospace() << value.key() << " = " << value.value();
        entries.append(entry);
    }
    return entries;
}

/// What QSettings reads of that text, and what it writes once it changed one other value.
QPair<QVariantMap, QByteArray> readAndRewrittenByQSettings(const QByteArray &text)
{
    const QTemporaryDir folder;
    const QString path = writeFile(folder.filePath("edited"), text);
    // Must come before the change below, or "unrelated" would be among the values that were read.
    const QVariantMap values = readByQSettings(path);
    // A change is needed to have QSettings write the file anew. The object is destroyed at the end
    // of this statement and writes the change out then, so the next line reads the finished file.
    QSettings(path, QSettings::IniFormat).setValue("unrelated", 1);
    return {values, readFile(path)};
}

/// The stream of a value as QSettings writes it under "@Variant(", by the numbers of Qt 4.
template<typename... Parts>
QByteArray variantStream(Parts... parts)
{
    // The parts follow each other without anything between, each in the form of its C++ type, so
    // callers cast numbers to the width they need: quint32(9) and quint32(2) give the eight bytes
    // 00 00 00 09 00 00 00 02.
    QByteArray stream;
    QDataStream out(&stream, QIODevice::WriteOnly);
    // Has to be set before the first part goes in, since it governs how the parts are streamed.
    out.setVersion(QDataStream::Qt_4_0);
    (out << ... << parts);
    return stream;
}

// Each step wraps the value so far in a list beside the number of the step: a depth of 2 gives
// {{"innermost", 0}, 1}, and 0 the bare text.
QVariant nestedLists(int depth)
{
    QVariant value = "innermost";
    for (int i = 0; i < depth; ++i)
        value = QVariantList{value, i};
    return value;
}

} // namespace

/// Our settings files are read and written by QSettings in older runs and other programs, so each
/// value must come out of either side as the other one would give it.
class IniCodecTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void agreesWithQSettings_data();
    void agreesWithQSettings();
    void readsWhatEditorsWrite();
    void readsAndRewritesAsQSettingsDoes_data();
    void readsAndRewritesAsQSettingsDoes();
    void agreesWithQSettingsOnGeneratedMaps();
    void agreesWithQSettingsOnGeneratedFiles();
    void keepsUnreadableValueAsWritten_data();
    void keepsUnreadableValueAsWritten();

private:
    /// What we read of the text and write back after one more value, beside what QSettings does.
    static void compareReadingAndRewriting(const QByteArray &text);
};

// The rows give only what is written. What must come back is taken from QSettings in the test,
// because the file does not keep each type: the number -42 is read as the text "-42".
void IniCodecTest::agreesWithQSettings_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QVariant>("value");

    QTest::newRow("plain") << "name" << QVariant("Pocket One");
    QTest::newRow("blanks at the ends") << "name" << QVariant("  padded ");
    QTest::newRow("separators") << "name" << QVariant("a;b,c=d \"quoted\" back\\slash");
    QTest::newRow("control characters") << "name" << QVariant("line\nnext\ttab\r\a");
    QTest::newRow("beyond ASCII") << "name" << QVariant("Grüße € 𝄞");
    // An escape by number ends at the first character that is no digit. So the 1 and the a after
    // the é, and the 7 after the zero character, could be taken for digits of the escapes before
    // them.
    QTest::newRow("digit after escape") << "name" << QVariant(QString("é1a") + QChar(0) + "7");
    // A text that looks just like the form of an invalid value, and has to come back as a text.
    QTest::newRow("at sign") << "name" << QVariant("@Invalid()");
    QTest::newRow("empty") << "name" << QVariant("");
    // The length is given because the bytes begin with a zero, at which they would otherwise end.
    QTest::newRow("bytes") << "data" << QVariant(QByteArray("\x00\x01\xff)(\n", 6));
    QTest::newRow("number") << "count" << QVariant(-42);
    QTest::newRow("truth") << "on" << QVariant(true);
    QTest::newRow("fraction") << "ratio" << QVariant(0.1);
    QTest::newRow("no value") << "none" << QVariant();
    QTest::newRow("list") << "customDevices"
                          << QVariant(QStringList{"192.0.2.1", " spaced ", "a,b", "@x"});
    // On file, a list of one may look like a plain text. Whatever QSettings makes of it is what
    // the codec must give too.
    QTest::newRow("list of one") << "customDevices" << QVariant(QStringList{"only"});
    QTest::newRow("empty list") << "customDevices" << QVariant(QStringList());
    QTest::newRow("mixed list") << "values" << QVariant(QVariantList{1, "two", QByteArray("3")});
    QTest::newRow("map") << "map" << QVariant(QVariantMap{{"a", 1}, {"b", QStringList{"c"}}});
    // These are 1,000,000,000 seconds after the epoch, in UTC.
    QTest::newRow("time") << "when" << QVariant(QDateTime::fromMSecsSinceEpoch(1e12, Qt::UTC));
    QTest::newRow("group") << "_4f1d_/certificate" << QVariant("-----BEGIN-----\nAB==\n");
    QTest::newRow("group named General") << "General/name" << QVariant("x");
    QTest::newRow("nested group") << "commands/1/value" << QVariant("ls -l");
    QTest::newRow("odd key") << "a key%/ümlaut €" << QVariant("x");
    // On that night the clocks in Berlin went from 2:00 straight to 3:00, so 2:30 is a time that
    // the zone did not have.
    QTest::newRow("time in a zone")
        << "when"
        << QVariant(QDateTime(QDate(2021, 3, 28), QTime(2, 30), QTimeZone("Europe/Berlin")));
    // The offset is in seconds, so this is one hour east of UTC.
    QTest::newRow("time at an offset")
        << "when" << QVariant(QDateTime(QDate(2021, 3, 28), QTime(2, 30), Qt::OffsetFromUTC, 3600));
    // This depth must still be read, unlike the 100,000 levels in
    // keepsUnreadableValueAsWritten_data().
    QTest::newRow("lists nested deep") << "deep" << nestedLists(32);
    // A large count that is true, since 20,000 small lists do follow it. A check for damaged
    // counts must let it pass.
    QTest::newRow("long list") << "long" << QVariant([] {
        QVariantList values;
        for (int i = 0; i < 20000; ++i)
            values.append(QVariantList{i, QString::number(i)});
        return values;
    }());
    // Large true counts again, but inside a map, and with lists of texts, lists of byte arrays and
    // a hash, each of which is a type of its own in a stream.
    QTest::newRow("texts and bytes in a map")
        << "map"
        << QVariant(QVariantMap{
               {"texts", QStringList(QVector<QString>(5000, "text").toList())},
               {"bytes", QVariant::fromValue(QVector<QByteArray>(5000, "bytes").toList())},
               {"hash", QVariantHash{{"a", QUrl("https://example.org/")}, {"b", QUuid()}}},
           });
}

// Makes three comparisons: both write the same bytes, QSettings reads our file as it reads its
// own, and our reader gives the same for the file of QSettings.
void IniCodecTest::agreesWithQSettings()
{
    QFETCH(QString, key);
    QFETCH(QVariant, value);
    const QTemporaryDir folder;
    const QString theirs = folder.filePath("theirs");
    const QString ours = folder.filePath("ours");
    {
        // The scope matters: QSettings writes its changes out when it is destroyed, and the file
        // is read right after.
        QSettings settings(theirs, QSettings::IniFormat);
        settings.setValue(key, value);
        settings.setValue("other", "value");
    }
    writeFile(ours, IniCodec::write({{key, value}, {"other", "value"}}));

    // Read from a copy, since QSettings would answer from what it holds of the file that it wrote.
    const QVariantMap expected =
        readByQSettings(writeFile(folder.filePath("copy"), readFile(theirs)));
    QCOMPARE(readFile(ours), readFile(theirs));
    // QSettings has not touched this file before, so it needs no copy.
    QCOMPARE(readByQSettings(ours), expected);
    QCOMPARE(IniCodec::read(readFile(theirs)), expected);
}

void IniCodecTest::readsWhatEditorsWrite()
{
    const QByteArray text = "\xef\xbb\xbf; a comment\n"
                            "top = 1\r\n"
                            "[Group]\n"
                            "  spaced key  =  value with a ; comment\n"
                            "quoted=\"a, b\" ; and a comment\n"
                            "continued=one\\\ntwo\n"
                            "not a setting\n"
                            "[general]\n"
                            "again=2\n";
    const QTemporaryDir folder;
    const QVariantMap expected = readByQSettings(writeFile(folder.filePath("edited"), text));
    // The five are "top", the three settings of the group and "again"; the line without an equals
    // sign gives none. Without this count, the test would also pass if both sides read nothing.
    QCOMPARE(expected.size(), 5);
    QCOMPARE(IniCodec::read(text), expected);
}

// The rows hold texts alone. What is right for each, odd ones included, is whatever QSettings
// reads and writes.
void IniCodecTest::readsAndRewritesAsQSettingsDoes_data()
{
    QTest::addColumn<QByteArray>("text");

    const QByteArray &mark = Mark;
    QTest::newRow("byte-order mark") << mark + u8"name=Tëst 😀\n";
    QTest::newRow("byte-order mark, names beyond ASCII")
        << mark + u8"[Grüße]\nnäme=\"Tëst, é\"\nlist=ä, ö\n";
    QTest::newRow("byte-order mark before a key") << mark + " name=x\n[A]\n" + mark + "k=y\n";
    QTest::newRow("byte-order mark before a section") << mark + " [A]\nk=x\n";
    QTest::newRow("byte-order mark before a comment") << mark + ";c\nname=x\n";
    QTest::newRow("byte-order mark alone on its line") << mark + "\n\nname=x\n";
    // Without the mark, QSettings takes each byte for a Latin-1 character, so the two bytes of ë
    // become two characters.
    QTest::newRow("no byte-order mark") << QByteArray(u8"name=Tëst\n");
    QTest::newRow("size") << QByteArray("size=@Size(3 4)\n");
    QTest::newRow("point") << QByteArray("point=@Point(-1 2)\n");
    QTest::newRow("rectangle") << QByteArray("rect=@Rect(1 2 3 4)\n");
    QTest::newRow("geometry in a list") << QByteArray("list=@Size(3 4), @Point(5 6)\n");
    // One number too few, a letter in place of a number, and blanks where none are needed.
    QTest::newRow("bad geometry") << QByteArray("a=@Size(3)\nb=@Rect(1 2 x 4)\nc=@Point( 1  2 )\n");
    // Numbers with a plus sign, with a fraction, in hexadecimal, or too large for 32 bits as
    // 99999999999 is; then other separators, and parentheses that are missing, early or followed
    // by more.
    QTest::newRow("geometry numbers")
        << QByteArray("s=@Size(+1 -2)\nt=@Size(1.5 2)\nu=@Size(99999999999 1)\nv=@Size(0x1 2)\n"
                      "w=@Size(1  2)\nx=@Point(1 2\ny=@Point(1 2) \nz=@Size(3,4)\n"
                      "p=@Size(1)2)\nq=@Size(A))\nr=@Size(1 2)x)\no=@Rect(1 2 3 4 )\n");
    // Two characters follow the percent sign as they should, but "-1" is a number only to a
    // conversion that accepts signs.
    QTest::newRow("percent and sign") << QByteArray("a%-1=x\n");
    // Of what follows "%U", the four characters that count as its digits are "-004", and the 1 is
    // left over.
    QTest::newRow("wide percent and sign") << QByteArray("b%U-0041=y\n");
    // The keys end before the escapes do, with one digit of two, three of four, and none.
    QTest::newRow("short percent") << QByteArray("c%4=z\nd%U00e=w\ne%=v\n");
    QTest::newRow("percent in other forms")
        << QByteArray("a%+1=1\nb% 1=2\nc%1g=3\nd%U+041=4\ne%Ug041=5\nf%u0041=6\ng%0x=7\nh%ff=8\n");
    // A backslash joins a line to the next or begins an escape, and here nothing follows it, so a
    // reader must not look past the end.
    QTest::newRow("last byte a backslash") << QByteArray("name=value\\");
    QTest::newRow("last byte a backslash in a section") << QByteArray("[Group]\nname=\\");
    QTest::newRow("last byte a backslash after blanks") << QByteArray("name=value \t\\");
    QTest::newRow("form feed and vertical tab at line starts")
        << QByteArray("\fname=x\n\vother=y\n\f\v[Group]\n\vkey=z\n");
    QTest::newRow("blanks around a key") << QByteArray(" \t\f\vkey \t\f\v = v\nk2\t=w\n");
    // Text before and after the brackets, a bracket that is not closed, and an escape within the
    // name.
    QTest::newRow("odd sections") << QByteArray("x[A]\nk=1\n[A]x\nk2=2\n[B\nk3=3\n[%41]\nk4=4\n");
    // The key is listed as "/name", so its value is compared by the rewriting only.
    QTest::newRow("empty section") << QByteArray("top=1\n[]\nname=x\n");
    QTest::newRow("blank section") << QByteArray("[ ]\nname=x\n[Group]\nkey=y\n");
    // A backslash counts as the slash between levels. So c in [a\b] and b\c in [a] both name
    // "a/b/c", and only one of the values 1 and 2 can stay.
    QTest::newRow("one key through two sections")
        << QByteArray("[a\\b]\nc=1\n[a]\nb\\c=2\nd=3\n[a\\b]\nd=4\n");
    QTest::newRow("one key through two sections, the other way")
        << QByteArray("[a]\nb\\c=2\n[a\\b]\nc=1\n[a]\nb\\c=3\n");
    // Keys in [General] have no group, so a\b there meets b of [a] as "a/b". Likewise [%General]
    // is the group that is really named General, and its x meets General\x as "General/x".
    QTest::newRow("one key through the top and a section")
        << QByteArray("[a]\nb=1\n[General]\na\\b=2\n[%General]\nx=1\n[General]\nGeneral\\x=2\n");
}

void IniCodecTest::readsAndRewritesAsQSettingsDoes()
{
    QFETCH(QByteArray, text);
    compareReadingAndRewriting(text);
}

// A failed comparison returns from this function but not from its caller, so a caller that goes on
// afterwards has to ask QTest::currentTestFailed().
void IniCodecTest::compareReadingAndRewriting(const QByteArray &text)
{
    const auto [expected, rewritten] = readAndRewrittenByQSettings(text);

    // The values of keys that QSettings cannot look up are compared by the rewriting below.
    const QVariantMap values = IniCodec::read(text);
    // Comes before the loop, which takes for granted that each key of ours is among the expected
    // ones.
    QCOMPARE(values.keys(), expected.keys());
    for (auto value = values.cbegin(); value != values.cend(); ++value) {
        if (isLookedUpAsListed(value.key()))
            QCOMPARE(describe({{value.key(), value.value()}}),
                     describe({{value.key(), expected[value.key()]}}));
    }

    QVariantMap changed = values;
    // The same change that readAndRewrittenByQSettings() made, so that both files hold the same
    // settings.
    changed.insert("unrelated", 1);
    const QByteArray ours = IniCodec::write(changed);
    // Without a mark, the two files must be the same byte for byte.
    if (!text.startsWith(Mark)) {
        QCOMPARE(ours, rewritten);
        return;
    }
    // QSettings writes the values of a marked file back in UTF-8 without the mark, and so reads
    // them as Latin-1 the next time. Ours are written in ASCII, and keep what they were.
    const QTemporaryDir folder;
    // The mark is put back before the text of QSettings, so that it is read as the UTF-8 that it
    // is. Ours needs none.
    QCOMPARE(describe(readByQSettings(writeFile(folder.filePath("ours"), ours))),
             describe(readByQSettings(writeFile(folder.filePath("theirs"), Mark + rewritten))));
}

void IniCodecTest::agreesWithQSettingsOnGeneratedMaps()
{
    QRandomGenerator random(Seed);
    for (int round = 0; round < Rounds && !QTest::currentTestFailed(); ++round) {
        QVariantMap values;
        // A key that is drawn twice replaces its first value, so a map may hold fewer than the one
        // to seven settings drawn.
        for (int i = random.bounded(1, 8); i > 0; --i)
            values.insert(generatedKey(random), generatedValue(random));
        const QTemporaryDir folder;
        const QString theirs = folder.filePath("theirs");
        {
            QSettings settings(theirs, QSettings::IniFormat);
            for (auto value = values.cbegin(); value != values.cend(); ++value)
                settings.setValue(value.key(), value.value());
        }
        const QByteArray ours = IniCodec::write(values);

        // The description goes in last, because it may hold percent signs with digits, which a
        // later arg() would take for places to fill.
        const QString context = QString("round %1: %2").arg(round).arg(describe(values).join("; "));
        QVERIFY2(ours == readFile(theirs), qPrintable(context));
        const QVariantMap expected =
            readByQSettings(writeFile(folder.filePath("copy"), readFile(theirs)));
        // The descriptions come first, since their failure names the entry that differs. The
        // comparison of the maps then covers what the printed form does not show.
        QCOMPARE(describe(IniCodec::read(readFile(theirs))), describe(expected));
        QCOMPARE(IniCodec::read(readFile(theirs)), expected);
    }
}

void IniCodecTest::agreesWithQSettingsOnGeneratedFiles()
{
    // A generator of its own, so that the rounds do not depend on which tests ran before.
    QRandomGenerator random(Seed);
    // The comparison is made in a function that only returns on failure, so the loop has to check
    // for it, or later rounds would run on after the first difference.
    for (int round = 0; round < Rounds && !QTest::currentTestFailed(); ++round) {
        const QByteArray text = generatedFile(random);
        compareReadingAndRewriting(text);
        if (QTest::currentTestFailed())
            qWarning() << "Round" << round << "read" << text;
    }
}

void IniCodecTest::keepsUnreadableValueAsWritten_data()
{
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<QString>("reason");

    // Claims 4,294,967,280 elements. It stays below 0xffffffff, by which a QDataStream marks a
    // null text or byte array.
    constexpr quint32 Huge = 0xfffffff0;
    constexpr quint32 Qt4Polygon = 71;
    QTest::newRow("list of a damaged count")
        << streamedSetting("@Variant(", variantStream(quint32(QMetaType::QVariantList), Huge))
        << "It is damaged";
    QTest::newRow("texts of a damaged count")
        << streamedSetting("@Variant(", variantStream(quint32(QMetaType::QStringList), Huge))
        << "It is damaged";
    QTest::newRow("map of a damaged count")
        << streamedSetting("@Variant(", variantStream(quint32(QMetaType::QVariantMap), Huge))
        << "It is damaged";
    // The count says two, but the stream ends after one element, the int 1. So the damage shows
    // only once part of the list has been read.
    QTest::newRow("list cut short")
        << streamedSetting("@Variant(", variantStream(quint32(QMetaType::QVariantList), quint32(2),
                                                      quint32(QMetaType::Int), qint32(1)))
        << "It is damaged";
    // The map itself is sound, with one entry "k". The damage is in that entry's value, so nested
    // values have to be checked too.
    QTest::newRow("damaged count in a list in a map") << streamedSetting(
        "@Variant(", variantStream(quint32(QMetaType::QVariantMap), quint32(1), QString("k"),
                                   quint32(QMetaType::QVariantList), Huge))
                                                      << "It is damaged";
    QTest::newRow("time in an unknown zone")
        << streamedSetting("@DateTime(", zonedTimeStream("Mars/Olympus"))
        << "It names the time zone Mars/Olympus, which this system does not know";
    // On Unix, zones are commonly files found by their names, and this name leads out of their
    // folder to a device whose bytes never end. It has to get the same answer as any unknown name.
    QTest::newRow("time in a zone named by a path")
        << streamedSetting("@DateTime(", zonedTimeStream("../../../../dev/zero"))
        << "It names the time zone ../../../../dev/zero, which this system does not know";
    // The count is damaged here as well, but the reason must be the kind, so the kind has to be
    // judged before what follows it.
    QTest::newRow("kind read on trust")
        << streamedSetting("@Variant(", variantStream(Qt4Polygon, Huge))
        << "Values of its kind are not read from settings";
    // The name of the kind follows its number in the stream, and the reason repeats it.
    QTest::newRow("unknown kind") << streamedSetting(
        "@Variant(", variantStream(quint32(127), QByteArray("NoSuchType")))
                                  << "It is of the kind NoSuchType, which this app does not know";
    QByteArray deep;
    // Adds eight bytes a round: a list of one element, which is the list of the next round. After
    // 100,000 rounds the innermost element is missing too, yet the reason must be the depth, so
    // that has to be judged on the way in.
    for (int i = 0; i < 100000; ++i)
        deep += variantStream(quint32(QMetaType::QVariantList), quint32(1));
    QTest::newRow("nested too deeply")
        << streamedSetting("@Variant(", deep) << "It is nested too deeply";
    // One such element makes the whole list unreadable, including the 1 before it.
    QTest::newRow("in a list") << "1, "
                                      + streamedSetting(
                                          "@Variant(",
                                          variantStream(quint32(QMetaType::QVariantList), Huge))
                               << "It is damaged";
}

/// Qt would allocate without bound for some, and crash on writing the others. The rest of the
/// file is read, and the value is written back as it was.
void IniCodecTest::keepsUnreadableValueAsWritten()
{
    QFETCH(QByteArray, value);
    QFETCH(QString, reason);
    const QByteArray text = "[General]\nbefore=1\ndamaged=" + value + "\nafter=2\n[Group]\nkey=x\n";

    QVariantMap values = IniCodec::read(text);
    // Capitals sort before small letters, so the key of the group comes first.
    QCOMPARE(values.keys(), QStringList({"Group/key", "after", "before", "damaged"}));
    QCOMPARE(values.value("before"), QVariant("1"));
    QCOMPARE(values.value("after"), QVariant("2"));
    QCOMPARE(values.value("Group/key"), QVariant("x"));
    // For a value of another type, this gives a default-made object and no error, so it is the
    // reason that tells whether the value was kept.
    const auto unreadable = values.value("damaged").value<IniCodec::UnreadableValue>();
    QCOMPARE(unreadable.reason, reason);
    // The two readings hold separate objects, so unreadable values have to compare equal by what
    // they contain.
    QVERIFY(values == IniCodec::read(text));

    values.insert("before", 3);
    const QByteArray written = IniCodec::write(values);
    // The line breaks on both sides make sure that the whole line is as it was. The message is cut
    // short because the deeply nested value alone runs to hundreds of thousands of bytes.
    QVERIFY2(written.contains("\ndamaged=" + value + '\n'), written.left(200));
    QCOMPARE(IniCodec::read(written).value("before"), QVariant("3"));
}

MOORLINE_TEST_MAIN(IniCodecTest)

#include "inicodectest.moc"
