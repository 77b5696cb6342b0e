/*
 * Exercises WholeFile::read and WholeFile::replace directly, and then the two ways of changing a
 * stored file that stand above them, SettingsFile and changeKConfigFile. The tests work on real
 * files, links, fifos and locks in a folder that init() empties first, so a test builds what it
 * needs from nothing. Failures are compared as exact text, with an empty string for success. After
 * a refused change the tests also look at what is left on disk, since a refusal must leave the
 * link or the old contents as they were. The lock and editor tests depend on the order in which
 * processes or threads act, and the umask test changes state of the whole process.
 */
#include "core/wholefile.h"
#include "core/kconfigfile.h"
#include "core/settingsfile.h"
#include "tests/support/process.h"
#include "tests/support/rig.h"

#include <KConfig>
#include <KConfigGroup>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QSysInfo>

#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Small, so that a file beyond it is quickly made: one of 32 bytes must be read as 17, the limit
// and one byte more.
constexpr qint64 MaxSize = 16;
// Its mode is for a new file. One already there keeps its own, so a target of 0640 stays 0640.
constexpr WholeFile::Permissions Shared{0644, true};
// Its mode is imposed on a file already there too, so a target of 0640 becomes 0600.
constexpr WholeFile::Permissions OwnerOnly{0600, false};
/// Far less than the half minute that a stale lock would hold KConfig up, and more than the half
/// second that the store waits for another writer.
constexpr int AnswerMs = 1000;

/// What QLockFile writes in a lock: the process, its program and its machine.
QByteArray lockOf(qint64 processId, const QString &program)
{
    // The second arg() fills %2 to %4 in a single pass, so a percent sign in one of these texts is
    // not taken for a place to fill.
    return QString("%1\n%2\n%3\n%4\n")
        .arg(processId)
        .arg(program, QSysInfo::machineHostName(), QString::fromLatin1(QSysInfo::machineUniqueId()))
        .toUtf8();
}

// A key without a group is written under [General] in the INI format, which is why the tests write
// and expect that heading.
StoreResult storeValue(SettingsFile &file, const QVariant &value)
{
    return file.change("the value",
                       [&value](SettingsValues &values) { values.setValue("key", value); });
}

// Follows links, so it gives the mode of the target. The mask drops the file type, so 0100644
// becomes 0644. A file that cannot be looked up gives 0, which no test expects, and so fails the
// comparison.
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
    void clearsStaleSwitchLockBesideTarget();
    void waitsForOtherWriterOnlyAMoment();
    void refusesFileLargerThanItReads();
    void readsAgainFileThatEditorEmptied();
    void makesNewFileByUmask_data();
    void makesNewFileByUmask();

private:
    QString m_folder;
};

// Qt Test runs this before every test function and again before every row of its data.
void WholeFileTest::init()
{
    m_folder = Sandbox::machine().homePath(QTest::currentTestFunction());
    // The rows of one test share the folder's name. Without the removal, mkfifo in the fifo row
    // would find the file of the row before it and fail.
    QDir(m_folder).removeRecursively();
    QVERIFY(QDir().mkpath(m_folder));
}

void WholeFileTest::readsOnlyRegularFiles_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("exists");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("readError");

    // A file that is not there is no error: the caller learns of it from exists alone.
    QTest::newRow("missing") << "missing" << false << QByteArray() << QString();
    QTest::newRow("regular") << "regular" << true << QByteArray("contents") << QString();
    QTest::newRow("empty") << "empty" << true << QByteArray() << QString();
    // The caller tells a file beyond the most by its one byte more.
    QTest::newRow("too large") << "too large" << true << QByteArray(MaxSize + 1, 'x') << QString();
    // Opening a fifo for reading in the plain way blocks until a writer comes, so a read that did
    // not allow for this would hang here.
    QTest::newRow("fifo") << "fifo" << true << QByteArray() << "Not a regular file";
    QTest::newRow("folder") << "folder" << true << QByteArray() << "It is a folder";
    QTest::newRow("link") << "link" << true << QByteArray("contents") << QString();
    // The link itself counts as existing though its target does not. The %1 stands for the
    // target's path, which is known only when the test runs.
    QTest::newRow("link to nothing")
        << "link to nothing" << true << QByteArray() << "It is a link to %1, which is not there";
}

void WholeFileTest::readsOnlyRegularFiles()
{
    QFETCH(QString, kind);
    QFETCH(bool, exists);
    QFETCH(QByteArray, bytes);
    QFETCH(QString, readError);
    const QString path = m_folder + "/file";
    const QString target = m_folder + "/target";
    // The kind "missing" matches no branch, so nothing is made for it. The file that is too large
    // gets 32 bytes and not the 17 expected, so read has to stop by itself.
    if (kind == "regular" || kind == "empty")
        writeFile(path, bytes);
    else if (kind == "too large")
        writeFile(path, QByteArray(2 * MaxSize, 'x'));
    else if (kind == "fifo")
        QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    else if (kind == "folder")
        QVERIFY(QDir().mkpath(path));
    else if (kind.startsWith("link"))
        QVERIFY(QFile::link(target, path));
    // Both kinds of link were made above, but just this one gets a target. The other is left
    // leading nowhere.
    if (kind == "link")
        writeFile(target, bytes);

    const WholeFile::Contents read = WholeFile::read(path, MaxSize);
    QCOMPARE(read.exists, exists);
    QCOMPARE(read.bytes, bytes);
    QCOMPARE(read.readError, readError.arg(target));
}

void WholeFileTest::replacesTargetOfLink_data()
{
    QTest::addColumn<bool>("isLink");
    QTest::addColumn<bool>("isOwnerOnly");
    QTest::addColumn<int>("mode");

    QTest::newRow("new file") << false << false << 0644;
    // 0640 is the mode of neither Shared nor OwnerOnly, so the result tells a mode that was kept
    // from one that was set.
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
    // Without a link both names are the same file, so the checks below serve all the rows.
    const QString path = isLink ? m_folder + "/link" : target;
    if (isLink) {
        writeFile(target, "old");
        // Set outright, because the mode that a new file gets depends on the umask of whoever runs
        // the test.
        QCOMPARE(::chmod(QFile::encodeName(target).constData(), 0640), 0);
        // Relative, as a user may make it.
        QVERIFY(QFile::link("elsewhere/target", path));
    }

    QCOMPARE(WholeFile::replace(path, "new", isOwnerOnly ? OwnerOnly : Shared), QString());
    // A file renamed over the link itself would turn it into a regular file and leave the target
    // with its old contents.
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
    // Here the target's folder is there and the file could be made, yet the link is refused just
    // the same.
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
    // QFileInfo looks at the link itself for this, so it holds although the target is missing.
    QVERIFY(QFileInfo(link).isSymLink());
    // QDir leaves out links that lead nowhere unless QDir::System is given. The one entry shows
    // that neither the target, its folder nor a temporary file was made.
    QCOMPARE(QDir(m_folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System),
             QStringList{"link"});
}

void WholeFileTest::takesVersionOfWhatItWrote()
{
    const QString path = m_folder + "/file";
    WholeFile::Version written;
    QCOMPARE(WholeFile::replace(path, "ours", Shared, &written), QString());
    QVERIFY(written.exists);
    // The version reported by the write must be the one found at the path afterwards, so that a
    // writer can know its own work again.
    QCOMPARE(written, WholeFile::Version::of(path));

    // Another file in its place, of the same size and time to the nanosecond, is another version.
    const QString other = m_folder + "/other";
    // Four bytes, as "ours" has. It is made while the first file still exists, so the two cannot
    // have the same inode number.
    writeFile(other, "edit");
    // utimensat takes the access time first and the modification time second.
    const timespec times[]{written.modified, written.modified};
    QCOMPARE(::utimensat(AT_FDCWD, QFile::encodeName(other).constData(), times, 0), 0);
    // QFile::rename does not overwrite, so the old file has to go first. Size and modification
    // time now match, and a version made of these two alone would compare equal.
    QVERIFY(QFile::remove(path) && QFile::rename(other, path));
    QVERIFY(written != WholeFile::Version::of(path));
}

void WholeFileTest::boundsSettingsFile()
{
    const QString path = m_folder + "/config";
    // Far beyond any that we write.
    QFile file(path);
    // Growing the file by resize writes no contents, so the 64 MiB are quickly made. That is four
    // times the 16 MiB that a settings file may have.
    QVERIFY(file.open(QIODevice::WriteOnly) && file.resize(64 * 1024 * 1024));
    file.close();

    const SettingsFile settings(path);
    QCOMPARE(settings.readError(), "It is larger than any settings file of ours");
    // A file that is refused gives no values at all, and not those of its first part.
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

    // The second argument becomes part of the failure's text, "Could not save the switch: ...".
    const StoreResult stored = changeKConfigFile(link, "the switch", [](KConfig &config) {
        config.group("Plugins").writeEntry("pingEnabled", false);
    });
    QVERIFY(QFileInfo(link).isSymLink());
    if (isTargetThere) {
        QCOMPARE(stored.failure, QString());
        // The default is true, so false can come only from an entry that was written. SimpleConfig
        // keeps the system's and the user's global settings out of the answer.
        QCOMPARE(
            KConfig(target, KConfig::SimpleConfig).group("Plugins").readEntry("pingEnabled", true),
            false);
        // The lock and any temporary file would be made beside the target, and would show up here.
        QCOMPARE(QDir(m_folder + "/elsewhere").entryList(QDir::Files), QStringList{"switches"});
    } else {
        QCOMPARE(stored.failure,
                 "Could not save the switch: It is a link to " + target + ", which is not there");
        // Saving must not make the missing folder either, or a file would appear where the real
        // one is merely out of reach.
        QVERIFY(!QFileInfo::exists(m_folder + "/elsewhere"));
    }
}

/// KConfig takes its lock beside the file that a link leads to.
void WholeFileTest::clearsStaleSwitchLockBesideTarget()
{
    const QString target = m_folder + "/elsewhere/switches";
    const QString link = m_folder + "/switches";
    writeFile(target, "[Plugins]\npingEnabled=true\n");
    QVERIFY(QFile::link(target, link));
    // As an earlier run of a process with this id left it.
    writeFile(target + ".lock", lockOf(QCoreApplication::applicationPid(), "wholefiletest"));

    QElapsedTimer timer;
    timer.start();
    // The lock bears the id of this very process, which is running, so asking whether that process
    // is alive does not show the lock to be stale.
    const StoreResult stored = changeKConfigFile(link, "the switch", [](KConfig &config) {
        config.group("Plugins").writeEntry("pingEnabled", false);
    });
    QVERIFY2(timer.elapsed() < AnswerMs, qPrintable(QString::number(timer.elapsed())));
    QCOMPARE(stored.failure, QString());
    QCOMPARE(KConfig(target, KConfig::SimpleConfig).group("Plugins").readEntry("pingEnabled", true),
             false);
}

void WholeFileTest::waitsForOtherWriterOnlyAMoment()
{
    const QString path = m_folder + "/config";
    writeFile(path, "[General]\nkey=old\n");
    Process holder;
    // A living process has to stand behind the lock, or it would count as stale and be removed.
    // The minute is far longer than the test needs.
    holder.start("sleep", {"60"});
    QVERIFY(holder.waitForStarted());
    writeFile(path + ".lock", lockOf(holder.processId(), "sleep"));

    SettingsFile file(path);
    QElapsedTimer timer;
    timer.start();
    QCOMPARE(storeValue(file, "new").failure,
             "Could not save the value: another program is writing it, and has not finished "
             "within half a second");
    QVERIFY(timer.elapsed() < AnswerMs);
    // The refused value must reach neither the file nor, as the next line checks, the values in
    // memory.
    QCOMPARE(readFile(path), "[General]\nkey=old\n");
    QCOMPARE(file->value("key"), "old");

    // Once its writer is gone, the lock is no one's.
    holder.kill();
    // The process must be gone and waited for before the next attempt, because one that was killed
    // but not yet collected still holds its id.
    QCOMPARE(holder.awaitExit(), -1);
    // The lock file of the dead process is still there, so this succeeds only if the store clears
    // it away.
    QCOMPARE(storeValue(file, "new").failure, QString());
    QCOMPARE(QSettings(path, QSettings::IniFormat).value("key"), "new");
    QVERIFY(!QFileInfo::exists(path + ".lock"));
}

void WholeFileTest::refusesFileLargerThanItReads()
{
    const QString path = m_folder + "/config";
    SettingsFile file(path);
    QCOMPARE(storeValue(file, "small").failure, QString());
    const QByteArray stored = readFile(path);

    // The value alone fills the 16 MiB, and the heading and key take the file beyond them.
    QCOMPARE(storeValue(file, QString(16 * 1024 * 1024, 'x')).failure,
             "Could not save the value: It would be larger than any settings file of ours");
    QCOMPARE(readFile(path), stored);
    QCOMPARE(file->value("key"), "small");

    // Up to the most that is read, all is stored.
    const QString largest(16 * 1024 * 1024 - QByteArray("[General]\nkey=\n").size(), 'x');
    // "[General]\nkey=\n" is 15 bytes, so the value has 16777216 - 15 = 16777201 characters and
    // the file ends exactly at the limit.
    QCOMPARE(storeValue(file, largest).failure, QString());
    QCOMPARE(readFile(path).size(), 16 * 1024 * 1024);
    QCOMPARE(QSettings(path, QSettings::IniFormat).value("key"), largest);
}

/// An editor that saves in place empties the file first, and then writes what it holds.
void WholeFileTest::readsAgainFileThatEditorEmptied()
{
    const QString path = m_folder + "/config";
    SettingsFile file(path);
    QCOMPARE(storeValue(file, "ours").failure, QString());
    const QByteArray saved = "[General]\nkey=ours\nedited=true\n";

    const int watch = ::inotify_init1(IN_CLOEXEC);
    // Reports that someone who had the file open for reading has closed it. The watch belongs to
    // the file that is at the path now, so it is added after the first store.
    QVERIFY(::inotify_add_watch(watch, QFile::encodeName(path), IN_CLOSE_NOWRITE) >= 0);
    // Emptying by path closes no reader's descriptor, so this does not wake the editor. It comes
    // before the store starts, which therefore finds an empty file.
    QCOMPARE(::truncate(QFile::encodeName(path), 0), 0);
    // Writes once the store has read the empty file.
    std::thread editor([&] {
        pollfd read{watch, POLLIN, 0};
        QFile inPlace(path);
        // Should the store never read the file, the wait runs out and nothing is written, so the
        // test fails and does not hang. WriteOnly empties and fills the same file, as an editor
        // that saves in place does.
        if (::poll(&read, 1, PatienceMs) == 1 && inPlace.open(QIODevice::WriteOnly))
            inPlace.write(saved);
    });
    const StoreResult stored = storeValue(file, "changed");
    // Joined before the first check: a failing QCOMPARE returns at once, and destroying a thread
    // that was not joined ends the program.
    editor.join();
    ::close(watch);

    QCOMPARE(stored.failure, QString());
    const QSettings written(path, QSettings::IniFormat);
    QCOMPARE(written.value("key"), "changed");
    // The editor's own entry survives only if the store read the file again and made its change on
    // top of that.
    QCOMPARE(written.value("edited"), "true");
}

void WholeFileTest::makesNewFileByUmask_data()
{
    QTest::addColumn<int>("umask");
    QTest::addColumn<int>("mode");

    // A new file asks for 0666 and loses the bits of the umask: 0666 without 022 is 0644, without
    // 077 it is 0600, and without 002 it is 0664.
    QTest::newRow("022") << 022 << 0644;
    QTest::newRow("077") << 077 << 0600;
    QTest::newRow("002") << 002 << 0664;
}

/// As QSettings makes one, and any program that does not choose the mode.
void WholeFileTest::makesNewFileByUmask()
{
    QFETCH(int, umask);
    QFETCH(int, mode);
    const QString path = m_folder + "/config";
    // The umask is the whole process's. It is put back before the checks, since a failing one
    // returns and would leave it to the tests that follow.
    const mode_t old = ::umask(mode_t(umask));
    SettingsFile file(path);
    const StoreResult stored = storeValue(file, "value");
    ::umask(old);
    QCOMPARE(stored.failure, QString());
    QCOMPARE(modeOf(path), mode_t(mode));
}

MOORLINE_TEST_MAIN(WholeFileTest)

#include "wholefiletest.moc"
