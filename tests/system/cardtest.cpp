#include "tests/support/memorycard.h"
#include "tests/support/pairedtest.h"
#include "tests/support/smalldisk.h"

#include <QDir>
#include <QLocale>

namespace {

constexpr char Share[] = "tethra.share.request";
constexpr qint64 KiB = 1024;
constexpr qint64 MiB = 1024 * KiB;
constexpr qint64 TiB = MiB * MiB;
/// Room for a few files of a size that takes a while to arrive.
constexpr qint64 RoomyCardSize = 16 * MiB;

QString sizeText(qint64 bytes)
{
    return QLocale().formattedDataSize(bytes);
}

} // namespace

Q_DECLARE_METATYPE(MemoryCard::Format)

/// Where received files are stored on memory cards and disks that are small, full or foreign.
class CardTest : public PairedTest
{
    Q_OBJECT

private Q_SLOTS:
    void storesWholeUnderFreeNames_data();
    void storesWholeUnderFreeNames();
    void refusesFileBeyondFreeSpace();
    void keepsPartOfFileCutByFullDisk();

private:
    /// Sends a whole file, and returns the body of the notice that says it has arrived.
    QString receive(const QString &name, const QByteArray &contents);
    QString downloadFailure();
};

QString CardTest::receive(const QString &name, const QByteArray &contents)
{
    host().notifications().dismissAll();
    peer().sendWithPayload(Share, {{"filename", name}}, contents);
    return host().notifications().await("Download succeeded").body;
}

QString CardTest::downloadFailure()
{
    return host().notifications().await("Download failed").body;
}

void CardTest::storesWholeUnderFreeNames_data()
{
    QTest::addColumn<MemoryCard::Format>("format");

    QTest::newRow("exFAT") << MemoryCard::Format::ExFat;
    QTest::newRow("FAT") << MemoryCard::Format::Fat;
}

void CardTest::storesWholeUnderFreeNames()
{
    QFETCH(MemoryCard::Format, format);
    const MemoryCard card(host().downloadPath(), format, RoomyCardSize);
    // The user's own, which the card takes for the same names whatever their case.
    writeFile(host().downloadPath("photo.jpg"), "the user's photo");
    writeFile(host().downloadPath("Notes.TXT"), "the user's notes");

    const QStringList stored{"photo (1).jpg", "photo (2).jpg", "notes (1).txt"};
    const QStringList sent{"photo.jpg", "photo.jpg", "notes.txt"};
    for (int i = 0; i < sent.size(); ++i) {
        const QByteArray contents = randomBytes(int(MiB) + i);
        QCOMPARE(receive(sent[i], contents), stored[i] + " from Desk");
        QVERIFY(readFile(host().downloadPath(stored[i])) == randomBytes(int(MiB) + i));
    }

    QCOMPARE(readFile(host().downloadPath("photo.jpg")), "the user's photo");
    QCOMPARE(readFile(host().downloadPath("Notes.TXT")), "the user's notes");
    QStringList expected = stored + QStringList{"photo.jpg", "Notes.TXT"};
    expected.sort();
    QCOMPARE(filesBelow(host().downloadPath()), expected);
}

void CardTest::refusesFileBeyondFreeSpace()
{
    const MemoryCard card(host().downloadPath(), MemoryCard::Format::ExFat);
    const qint64 free = card.freeBytes();

    // A sender that is ready to serve the file at once.
    PayloadServer *huge = peer().announcePayload(Share, {{"filename", "huge.img"}}, TiB);
    huge->write(randomBytes(int(MiB)));
    QCOMPARE(downloadFailure(),
             "Could not receive huge.img from Desk: There is not enough space on the storage: the "
             "file needs "
                 + sizeText(TiB) + ", and " + sizeText(free) + " are free");
    QCOMPARE(filesBelow(host().downloadPath()), QStringList());
    QCOMPARE(card.freeBytes(), free);

    // The next that fits arrives, one that takes nearly all of the card too.
    const QList<qint64> sizes{free / 4, free - 64 * KiB};
    for (const qint64 size : sizes) {
        const QString name = QString("fits %1").arg(size);
        QCOMPARE(receive(name, randomBytes(int(size))), name + " from Desk");
        QVERIFY(readFile(host().downloadPath(name)) == randomBytes(int(size)));
        QVERIFY(QFile::remove(host().downloadPath(name)));
    }
}

void CardTest::keepsPartOfFileCutByFullDisk()
{
    constexpr qint64 Size = 512 * KiB;
    const SmallDisk disk(host().downloadPath());
    PayloadServer *payload = peer().announcePayload(Share, {{"filename", "cut.bin"}}, Size);
    payload->write(randomBytes(int(Size)).left(int(Size / 2)));
    const QString part = host().downloadPath("cut.bin.part");
    TRY_COMPARE(QFileInfo(part).size(), Size / 2);

    // Something else takes all the space that is left while the file arrives.
    disk.fill();
    payload->write(randomBytes(int(Size)).mid(int(Size / 2)));
    const QString told = downloadFailure();
    const qint64 kept = QFileInfo(part).size();
    QVERIFY(kept >= Size / 2 && kept < Size);
    QVERIFY(randomBytes(int(Size)).startsWith(readFile(part)));
    QCOMPARE(told,
             "Could not receive cut.bin from Desk: Write error: There is no space left on the "
             "storage. What had arrived is kept as cut.bin.part, which takes up "
                 + sizeText(kept) + " of the storage");
    QCOMPARE(filesBelow(host().downloadPath()).filter("cut.bin"), QStringList{"cut.bin.part"});

    // Once there is room again, the next arrives.
    disk.makeRoom();
    QCOMPARE(receive("next.bin", randomBytes(1000)), "next.bin from Desk");
}

MOORLINE_TEST_MAIN(CardTest)

#include "cardtest.moc"
