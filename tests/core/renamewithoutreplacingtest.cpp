/*
 * Checks that a rename leaves an existing file alone, and that a numbered alternative is found
 * when the wanted name is taken. Both functions answer with 0 or an errno value. The same steps
 * run on a plain folder and with a memory card's file system set up at that folder, because these
 * differ in whether case tells names apart.
 */
#include "core/renamewithoutreplacing.h"
#include "tests/support/memorycard.h"
#include "tests/support/rig.h"

#include <QDir>

#include <cerrno>
#include <memory>
#include <optional>

// Needed for this type to serve as a column of test data.
Q_DECLARE_METATYPE(std::optional<MemoryCard::Format>)

class RenameWithoutReplacingTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();
    void renamesOnlyToFreeName_data();
    void renamesOnlyToFreeName();

private:
    QString path(const QString &name) const { return m_folder->filePath(name); }

    std::unique_ptr<QTemporaryDir> m_folder;
    std::unique_ptr<MemoryCard> m_card;
};

void RenameWithoutReplacingTest::init()
{
    m_folder = std::make_unique<QTemporaryDir>();
}

void RenameWithoutReplacingTest::cleanup()
{
    // The card goes first, as it was set up on the path of the folder that is deleted next.
    m_card.reset();
    m_folder.reset();
}

void RenameWithoutReplacingTest::renamesOnlyToFreeName_data()
{
    QTest::addColumn<std::optional<MemoryCard::Format>>("card");
    /// Whether a name that differs only in case is the same name there.
    QTest::addColumn<bool>("ignoresCase");

    QTest::newRow("temporary folder") << std::optional<MemoryCard::Format>() << false;
    QTest::newRow("exFAT through FUSE")
        << std::optional<MemoryCard::Format>(MemoryCard::Format::ExFat) << true;
    QTest::newRow("FAT through FUSE")
        << std::optional<MemoryCard::Format>(MemoryCard::Format::Fat) << true;
}

void RenameWithoutReplacingTest::renamesOnlyToFreeName()
{
    QFETCH(std::optional<MemoryCard::Format>, card);
    QFETCH(bool, ignoresCase);
    if (card)
        m_card = std::make_unique<MemoryCard>(m_folder->path(), *card);

    writeFile(path("new.part"), "new");
    writeFile(path("taken.txt"), "taken");
    QCOMPARE(renameWithoutReplacing(path("new.part"), path("taken.txt")), EEXIST);
    // Where case counts, TAKEN.TXT is a free name and the rename succeeds. It is then undone, so
    // that all rows go on from the same two files.
    QCOMPARE(renameWithoutReplacing(path("new.part"), path("TAKEN.TXT")), ignoresCase ? EEXIST : 0);
    if (!ignoresCase)
        QVERIFY(QFile::rename(path("TAKEN.TXT"), path("new.part")));
    QCOMPARE(readFile(path("taken.txt")), "taken");

    QCOMPARE(renameWithoutReplacing(path("new.part"), path("free.txt")), 0);
    QCOMPARE(readFile(path("free.txt")), "new");
    QVERIFY(!QFile::exists(path("new.part")));

    writeFile(path("second.part"), "second");
    QString stored;
    const auto nameFor = [this](int number) {
        return number == 0 ? path("free.txt") : path(QString("free (%1).txt").arg(number));
    };
    // Number 0 gives free.txt, which is taken, so number 1 follows and "free (1).txt" is stored.
    QCOMPARE(renameToFirstFreeName(path("second.part"), nameFor, stored), 0);
    QCOMPARE(stored, path("free (1).txt"));
    QCOMPARE(readFile(stored), "second");
    QCOMPARE(readFile(path("free.txt")), "new");

    // The whole listing would also show a leftover second.part or a helper file.
    QStringList names = QDir(m_folder->path()).entryList(QDir::Files);
    names.sort();
    QCOMPARE(names, QStringList({"free (1).txt", "free.txt", "taken.txt"}));
}

MOORLINE_TEST_MAIN(RenameWithoutReplacingTest)

#include "renamewithoutreplacingtest.moc"
