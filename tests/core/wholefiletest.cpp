#include "core/wholefile.h"
#include "core/kconfigfile.h"
#include "core/settingsfile.h"
#include "tests/support/rig.h"

#include <KConfig>
#include <KConfigGroup>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <sys/stat.h>

namespace {

constexpr qint64 MaxSize = 16;
constexpr WholeFile::Permissions Shared{0644, true};
constexpr WholeFile::Permissions OwnerOnly{0600, false};

mode_t modeOf(const QString &path)
{
    struct stat status = {};
    return ::stat(QFile::encodeName(path).constData(), &status) == 0 ? status.st_mode & 07777 : 0;
}

} // namespace

/// How the store reads and writes its files whole, links and odd files included.
class WholeFileTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void readsOnlyRegularFiles_data();
    void readsOnlyRegularFiles();
    void replacesTargetOfLink_data();
    void replacesTargetOfLink();
    void leavesLinkThatLeadsNowhere_data();
    void leavesLinkThatLeadsNowhere();
    void takesVersionOfWhatItWrote();
    void boundsSettingsFile();
    void changesSwitchesThroughLink_data();
    void changesSwitchesThroughLink();

private:
    QString m_folder;
};

void WholeFileTest::init()
{
    m_folder = Sandbox::machine().homePath(QTest::currentTestFunction());
    QDir(m_folder).removeRecursively();
    QVERIFY(QDir().mkpath(m_folder));
}

void WholeFileTest::readsOnlyRegularFiles_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("exists");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("readError");

    QTest::newRow("missing") << "missing" << false << QByteArray() << QString();
    QTest::newRow("regular") << "regular" << true << QByteArray("contents") << QString();
    QTest::newRow("empty") << "empty" << true << QByteArray() << QString();
    // The caller tells a file beyond the most by its one byte more.
    QTest::newRow("too large") << "too large" << true << QByteArray(MaxSize + 1, 'x') << QString();
    QTest::newRow("fifo") << "fifo" << true << QByteArray() << "Not a regular file";
    QTest::newRow("folder") << "folder" << true << QByteArray() << "It is a folder";
    QTest::newRow("link") << "link" << true << QByteArray("contents") << QString();
    QTest::newRow("link to nothing")
        << "link to nothing" << true << QByteArray() << "It is a link to %1, which is not there";
    QTest::newRow("chain of links")
        << "chain of links" << true << QByteArray("contents") << QString();
    QTest::newRow("chain of links to nothing")
        << "chain of links to nothing" << true << QByteArray()
        << "It leads to the link %1, which is a link to %2, which is not there";
}

void WholeFileTest::readsOnlyRegularFiles()
{
    QFETCH(QString, kind);
    QFETCH(bool, exists);
    QFETCH(QByteArray, bytes);
    QFETCH(QString, readError);
    const QString path = m_folder + "/file";
    const QString target = m_folder + "/target";
    if (kind == "regular" || kind == "empty")
        writeFile(path, bytes);
    else if (kind == "too large")
        writeFile(path, QByteArray(2 * MaxSize, 'x'));
    else if (kind == "fifo")
        QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    else if (kind == "folder")
        QVERIFY(QDir().mkpath(path));
    else if (kind.startsWith("link") || kind.startsWith("chain"))
        QVERIFY(QFile::link(target, path));
    // The end of a chain, given relative to the link before it.
    const QString end = m_folder + "/end";
    if (kind.startsWith("chain"))
        QVERIFY(QFile::link("end", target));
    if (kind == "link")
        writeFile(target, bytes);
    else if (kind == "chain of links")
        writeFile(end, bytes);

    const WholeFile::Contents read = WholeFile::read(path, MaxSize);
    QCOMPARE(read.exists, exists);
    QCOMPARE(read.bytes, bytes);
    QCOMPARE(read.readError,
             readError.contains("%2") ? readError.arg(target, end) : readError.arg(target));
}

void WholeFileTest::replacesTargetOfLink_data()
{
    QTest::addColumn<bool>("isLink");
    QTest::addColumn<bool>("isOwnerOnly");
    QTest::addColumn<int>("mode");

    QTest::newRow("new file") << false << false << 0644;
    QTest::newRow("link to file of the user's mode") << true << false << 0640;
    QTest::newRow("link to file of the owner alone") << true << true << 0600;
}

void WholeFileTest::replacesTargetOfLink()
{
    QFETCH(bool, isLink);
    QFETCH(bool, isOwnerOnly);
    QFETCH(int, mode);
    QVERIFY(QDir().mkpath(m_folder + "/elsewhere"));
    const QString target = m_folder + "/elsewhere/target";
    const QString path = isLink ? m_folder + "/link" : target;
    if (isLink) {
        writeFile(target, "old");
        QCOMPARE(::chmod(QFile::encodeName(target).constData(), 0640), 0);
        // Relative, as a user may make it.
        QVERIFY(QFile::link("elsewhere/target", path));
    }

    QCOMPARE(WholeFile::replace(path, "new", isOwnerOnly ? OwnerOnly : Shared), QString());
    QCOMPARE(QFileInfo(path).isSymLink(), isLink);
    QCOMPARE(readFile(target), "new");
    QCOMPARE(modeOf(target), mode_t(mode));
    // Nothing is left beside it.
    QCOMPARE(QDir(m_folder + "/elsewhere").entryList(QDir::Files), QStringList{"target"});
}

void WholeFileTest::leavesLinkThatLeadsNowhere_data()
{
    QTest::addColumn<QString>("target");

    // As on a disk that is not mounted.
    QTest::newRow("folder away") << "unmounted/target";
    QTest::newRow("file away") << "target";
}

void WholeFileTest::leavesLinkThatLeadsNowhere()
{
    QFETCH(QString, target);
    target = m_folder + '/' + target;
    const QString link = m_folder + "/link";
    QVERIFY(QFile::link(target, link));

    QCOMPARE(WholeFile::replace(link, "new", Shared),
             "It is a link to " + target + ", which is not there");
    QVERIFY(QFileInfo(link).isSymLink());
    QCOMPARE(QDir(m_folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System),
             QStringList{"link"});
}

void WholeFileTest::takesVersionOfWhatItWrote()
{
    const QString path = m_folder + "/file";
    WholeFile::Version written;
    QCOMPARE(WholeFile::replace(path, "ours", Shared, &written), QString());
    QVERIFY(written.exists);
    QCOMPARE(written, WholeFile::Version::of(path));

    // Another file in its place, of the same size and time to the nanosecond, is another version.
    const QString other = m_folder + "/other";
    writeFile(other, "edit");
    const timespec times[]{written.modified, written.modified};
    QCOMPARE(::utimensat(AT_FDCWD, QFile::encodeName(other).constData(), times, 0), 0);
    QVERIFY(QFile::remove(path) && QFile::rename(other, path));
    QVERIFY(written != WholeFile::Version::of(path));
}

void WholeFileTest::boundsSettingsFile()
{
    const QString path = m_folder + "/config";
    // Far beyond any that we write.
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly) && file.resize(64 * 1024 * 1024));
    file.close();

    const SettingsFile settings(path);
    QCOMPARE(settings.readError(), "It is larger than any settings file of ours");
    QVERIFY(settings->all().isEmpty());
}

void WholeFileTest::changesSwitchesThroughLink_data()
{
    QTest::addColumn<bool>("isTargetThere");

    QTest::newRow("target there") << true;
    QTest::newRow("target away") << false;
}

/// Which the library writes, and we check and put back.
void WholeFileTest::changesSwitchesThroughLink()
{
    QFETCH(bool, isTargetThere);
    const QString target = m_folder + "/elsewhere/switches";
    const QString link = m_folder + "/switches";
    QVERIFY(QFile::link(target, link));
    if (isTargetThere)
        writeFile(target, "[Plugins]\npingEnabled=true\n");

    const StoreResult stored = changeKConfigFile(link, "the switch", [](KConfig &config) {
        config.group("Plugins").writeEntry("pingEnabled", false);
    });
    QVERIFY(QFileInfo(link).isSymLink());
    if (isTargetThere) {
        QCOMPARE(stored.failure, QString());
        QCOMPARE(
            KConfig(target, KConfig::SimpleConfig).group("Plugins").readEntry("pingEnabled", true),
            false);
        QCOMPARE(QDir(m_folder + "/elsewhere").entryList(QDir::Files), QStringList{"switches"});
    } else {
        QCOMPARE(stored.failure,
                 "Could not save the switch: It is a link to " + target + ", which is not there");
        QVERIFY(!QFileInfo::exists(m_folder + "/elsewhere"));
    }
}

MOORLINE_TEST_MAIN(WholeFileTest)

#include "wholefiletest.moc"
