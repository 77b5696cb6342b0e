#include "core/inicodec.h"
#include "tests/support/rig.h"

#include <QDateTime>
#include <QSettings>
#include <QTemporaryDir>

namespace {

QVariantMap readByQSettings(const QString &path)
{
    const QSettings settings(path, QSettings::IniFormat);
    QVariantMap values;
    for (const QString &key : settings.allKeys())
        values.insert(key, settings.value(key));
    return values;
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
};

void IniCodecTest::agreesWithQSettings_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QVariant>("value");

    QTest::newRow("plain") << "name" << QVariant("Pocket One");
    QTest::newRow("blanks at the ends") << "name" << QVariant("  padded ");
    QTest::newRow("separators") << "name" << QVariant("a;b,c=d \"quoted\" back\\slash");
    QTest::newRow("control characters") << "name" << QVariant("line\nnext\ttab\r\a");
    QTest::newRow("beyond ASCII") << "name" << QVariant("Grüße € 𝄞");
    QTest::newRow("digit after escape") << "name" << QVariant(QString("é1a") + QChar(0) + "7");
    QTest::newRow("at sign") << "name" << QVariant("@Invalid()");
    QTest::newRow("empty") << "name" << QVariant("");
    QTest::newRow("bytes") << "data" << QVariant(QByteArray("\x00\x01\xff)(\n", 6));
    QTest::newRow("number") << "count" << QVariant(-42);
    QTest::newRow("truth") << "on" << QVariant(true);
    QTest::newRow("fraction") << "ratio" << QVariant(0.1);
    QTest::newRow("no value") << "none" << QVariant();
    QTest::newRow("list") << "customDevices"
                          << QVariant(QStringList{"192.0.2.1", " spaced ", "a,b", "@x"});
    QTest::newRow("list of one") << "customDevices" << QVariant(QStringList{"only"});
    QTest::newRow("empty list") << "customDevices" << QVariant(QStringList());
    QTest::newRow("mixed list") << "values" << QVariant(QVariantList{1, "two", QByteArray("3")});
    QTest::newRow("map") << "map" << QVariant(QVariantMap{{"a", 1}, {"b", QStringList{"c"}}});
    QTest::newRow("time") << "when" << QVariant(QDateTime::fromMSecsSinceEpoch(1e12, Qt::UTC));
    QTest::newRow("group") << "_4f1d_/certificate" << QVariant("-----BEGIN-----\nAB==\n");
    QTest::newRow("group named General") << "General/name" << QVariant("x");
    QTest::newRow("nested group") << "commands/1/value" << QVariant("ls -l");
    QTest::newRow("odd key") << "a key%/ümlaut €" << QVariant("x");
}

void IniCodecTest::agreesWithQSettings()
{
    QFETCH(QString, key);
    QFETCH(QVariant, value);
    const QTemporaryDir folder;
    const QString theirs = folder.filePath("theirs");
    const QString ours = folder.filePath("ours");
    {
        QSettings settings(theirs, QSettings::IniFormat);
        settings.setValue(key, value);
        settings.setValue("other", "value");
    }
    writeFile(ours, IniCodec::write({{key, value}, {"other", "value"}}));

    // Read from a copy, since QSettings would answer from what it holds of the file that it wrote.
    const QVariantMap expected =
        readByQSettings(writeFile(folder.filePath("copy"), readFile(theirs)));
    QCOMPARE(readFile(ours), readFile(theirs));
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
    QCOMPARE(expected.size(), 5);
    QCOMPARE(IniCodec::read(text), expected);
}

MOORLINE_TEST_MAIN(IniCodecTest)

#include "inicodectest.moc"
