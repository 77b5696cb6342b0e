/*
 * Calls the static functions of NotificationIcon directly and checks the PNG bytes they return for
 * icon names, for hints and for raw image data. An empty result means that there is no icon, and
 * the refusal tests expect a warning along with it. All files come from the sandbox's home folder:
 * initTestCase() makes the shared ones, among them several that cannot be read in the normal way.
 */
#include "plugins/sendnotifications/notificationicon.h"
#include "tests/support/rig.h"

#include <QDBusArgument>
#include <QIcon>
#include <QLoggingCategory>
#include <QRegularExpression>
#include <QUrl>

#include <climits>
#include <sys/stat.h>

namespace {

QString path(const QString &name)
{
    return Sandbox::machine().homePath(name);
}

// A square of one colour, so that the size and any pixel of the converted image are easy to
// predict.
QByteArray redSvg(int size)
{
    return QString("<svg width='%1' height='%1'><rect width='%1' height='%1' fill='red'/></svg>")
        .arg(size)
        .toUtf8();
}

// The numbers that precede the samples in an image hint, in the order in which imageData() writes
// them.
struct Layout
{
    int width;
    int height;
    int rowStride;
    bool hasAlpha;
    int bitsPerSample;
    int channels;
};

/// A QDBusArgument can only be read once it has crossed a bus.
QVariant overTheBus(const QVariant &hint)
{
    Machine &machine = Sandbox::machine();
    const BusObject server{QDBusConnection::sessionBus(), "org.freedesktop.Notifications",
                           "/org/freedesktop/Notifications", "org.freedesktop.Notifications"};
    // Sends the value as a hint of a real notification. The call returns after the service has
    // replied, so the last entry of the history is this one.
    server.call("Notify", "", 0U, "", "", "", QStringList(), QVariantMap{{"hint", hint}}, -1);
    return machine.notifications().history().constLast().hints.value("hint");
}

QVariant imageData(const Layout &layout, const QByteArray &samples)
{
    QDBusArgument argument;
    argument.beginStructure();
    // The order of these values is the wire format. Their types give the signature (iiibiiay).
    argument << layout.width << layout.height << layout.rowStride << layout.hasAlpha
             << layout.bitsPerSample << layout.channels << samples;
    argument.endStructure();
    return overTheBus(QVariant::fromValue(argument));
}

} // namespace

// Lets a Layout be stored in a QVariant, which addColumn() and QFETCH need.
Q_DECLARE_METATYPE(Layout)

class NotificationIconTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void takesForemostSourceOnly();
    void readsPngAsItIs();
    void convertsOtherImages();
    void refusesName_data();
    void refusesName();
    void convertsImageData();
    void refusesImageData_data();
    void refusesImageData();
};

void NotificationIconTest::initTestCase()
{
    QLoggingCategory::setFilterRules("Moorline.SendNotifications.debug=false");

    writeFile(path("icons/test/index.theme"),
              "[Icon Theme]\nName=Test\nDirectories=apps\n[apps]\nSize=256\n");
    QImage large(256, 256, QImage::Format_RGB32);
    large.fill(Qt::blue);
    // QImage::save() does not create folders, so writeFile() puts an empty file in place first and
    // save() overwrites it.
    QVERIFY(large.save(writeFile(path("icons/test/apps/mail.png"), {})));
    QIcon::setThemeSearchPaths({path("icons")});
    QIcon::setThemeName("test");

    writeFile(path("text.jpg"), "no image");
    // Small as a file, but it would take 20000 * 20000 * 4 bytes, or 1.6 GB, when drawn.
    writeFile(path("vast.svg"), redSvg(20'000));
    // Resizing gives 3 GiB without writing any data.
    QVERIFY(QFile::resize(writeFile(path("vast.png"), {}), 3LL << 30));
    // The device reports no size but never stops delivering bytes, so checking the size beforehand
    // is not enough to bound a read.
    QVERIFY(QFile::link("/dev/zero", path("endless.png")));
    // Opening a pipe to read normally blocks until somebody opens it for writing. Nobody does
    // here, so a plain open would hang the test.
    for (const char *name : {"pipe.png", "pipe.jpg"})
        QCOMPARE(::mkfifo(qPrintable(path(name)), 0600), 0);
}

void NotificationIconTest::takesForemostSourceOnly()
{
    // Each file contains its own name, so the returned bytes tell which source was used.
    const auto file = [](const QByteArray &name) { return writeFile(path(name + ".png"), name); };
    QString appIcon;
    QVariantMap hints;
    // Hints pile up from call to call, so each new one has to win over all those set before it.
    const auto iconWith = [&](const QString &hint, const QVariant &value) {
        hints.insert(hint, value);
        return NotificationIcon::find(appIcon, hints);
    };

    QCOMPARE(iconWith("other", file("other")), "");
    QCOMPARE(iconWith("x-nemo-icon", file("nemo")), "nemo");
    // The hint is present but has no usable value. It still wins, and the result is empty instead
    // of falling back to x-nemo-icon.
    QCOMPARE(iconWith("icon_data", {}), "");
    // The lambda holds appIcon by reference, so the later calls of iconWith() see this value as
    // well.
    appIcon = file("application");
    QCOMPARE(NotificationIcon::find(appIcon, hints), "application");
    QCOMPARE(iconWith("image_path", file("old")), "old");
    QCOMPARE(iconWith("image-path", file("new")), "new");
    QCOMPARE(iconWith("image_data", {}), "");
    // With image_data gone, an empty result can come only from image-data taking precedence over
    // image-path.
    hints.remove("image_data");
    QCOMPARE(iconWith("image-data", {}), "");
}

void NotificationIconTest::readsPngAsItIs()
{
    // Random bytes are no valid PNG. Getting them back unchanged shows that a file with this
    // extension is not decoded.
    const QByteArray bytes = randomBytes(100'000);
    const QString file = writeFile(path("Grüße #1 100%.png"), bytes);

    QCOMPARE(NotificationIcon::iconForIconName(file), bytes);
    // In the encoded form the '#' is %23 and the '%' is %25. Left as they are, they would start a
    // fragment or an escape.
    QCOMPARE(NotificationIcon::iconForIconName(QUrl::fromLocalFile(file).toEncoded()), bytes);
}

void NotificationIconTest::convertsOtherImages()
{
    const QString file = writeFile(path("red.svg"), redSvg(20));
    const QImage drawn = QImage::fromData(NotificationIcon::iconForIconName(file), "PNG");
    QCOMPARE(drawn.size(), QSize(20, 20));
    QCOMPARE(drawn.pixelColor(10, 10), QColor(Qt::red));

    const QImage themed = QImage::fromData(NotificationIcon::iconForIconName("mail"), "PNG");
    // The theme has the icon at 256 pixels only, so it has been scaled down to 128.
    QCOMPARE(themed.size(), QSize(128, 128));
    QCOMPARE(themed.pixelColor(10, 10), QColor(Qt::blue));
}

void NotificationIconTest::refusesName_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("warning");

    QTest::newRow("not in theme") << "absent"
                                  << "Could not convert theme icon to png:";
    QTest::newRow("web") << "https://example.org/a.png"
                         << "Not supported file scheme for icon file \"https\"";
    // Names ending in .png are read directly and the others go through a conversion, hence the two
    // warnings for similar obstacles.
    for (const char *name : {"absent.png", "pipe.png", "endless.png", "vast.png"})
        QTest::newRow(name) << path(name) << "Could not open png:";
    for (const char *name : {"absent.jpg", "pipe.jpg", "text.jpg", "vast.svg"})
        QTest::newRow(name) << path(name) << "Could not convert image to png:";
}

void NotificationIconTest::refusesName()
{
    QFETCH(QString, name);
    QFETCH(QString, warning);

    // Has to come before the call. QtTest also fails the test if the announced message does not
    // appear.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(warning));
    QVERIFY(NotificationIcon::iconForIconName(name).isEmpty());
}

void NotificationIconTest::convertsImageData()
{
    const auto column = [](const Layout &layout, const QByteArray &hex) {
        const QImage image = QImage::fromData(
            NotificationIcon::iconForImageData(imageData(layout, QByteArray::fromHex(hex))), "PNG");
        return QList<QRgb>{image.pixel(0, 0), image.pixel(0, 1)};
    };

    // The samples come as red, green, blue, alpha, while QRgb puts alpha first: 10 20 30 40
    // becomes 0x40102030.
    QCOMPARE(column({1, 2, 4, true, 8, 4}, "10203040 506070ff"),
             QList<QRgb>({0x40102030, 0xff506070}));
    // A row has 3 bytes of colour and 2 of padding, the eeee. The last row comes without padding,
    // so 5 + 3 = 8 bytes must be accepted.
    QCOMPARE(column({1, 2, 5, false, 8, 3}, "102030eeee 506070"),
             QList<QRgb>({0xff102030, 0xff506070}));
    // A structure with other members gives an empty result as well.
    QVERIFY(NotificationIcon::iconForImageData(overTheBus(QPoint(1, 2))).isEmpty());
}

void NotificationIconTest::refusesImageData_data()
{
    QTest::addColumn<Layout>("layout");

    QTest::newRow("16 bits") << Layout{2, 2, 16, true, 16, 4};
    QTest::newRow("no channels") << Layout{4, 4, 16, false, 8, 0};
    QTest::newRow("alpha without its channel") << Layout{4, 4, 12, true, 8, 3};
    QTest::newRow("negative size") << Layout{-4, -4, 16, true, 8, 4};
    QTest::newRow("negative stride") << Layout{4, 4, -16, true, 8, 4};
    // Four pixels of 4 bytes need 16 bytes, one more than the stride.
    QTest::newRow("stride within a row") << Layout{4, 4, 15, true, 8, 4};
    // The second row starts at byte 49 and needs 16 more, which makes 65 of the 64 bytes given.
    QTest::newRow("one byte short") << Layout{4, 2, 49, true, 8, 4};
    // 2^30 pixels of 4 bytes are 2^32 bytes, which wraps to 0 in 32 bits and would then fit the
    // stride of 0.
    QTest::newRow("row size overflows") << Layout{1 << 30, 1, 0, true, 8, 4};
    // Four strides of 2^30 and a last row of 4 bytes make 2^32 + 4, which wraps to 4 in 32 bits
    // and would seem to fit.
    QTest::newRow("total size overflows") << Layout{1, 5, 1 << 30, true, 8, 4};
    QTest::newRow("all at most") << Layout{INT_MAX, INT_MAX, INT_MAX, true, 8, 4};
}

void NotificationIconTest::refusesImageData()
{
    QFETCH(Layout, layout);

    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^Unsupported image format: width="));
    QVERIFY(NotificationIcon::iconForImageData(imageData(layout, randomBytes(64))).isEmpty());
}

MOORLINE_TEST_MAIN(NotificationIconTest)

#include "notificationicontest.moc"
