#include "tests/support/rig.h"

#include <QDir>
#include <QHostInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtCrypto>

#include <sys/mount.h>

namespace {

/// Covers the folders of the cryptography library's providers with empty ones, as long as it lives.
/// Only the programs started meanwhile, in the test's own mount namespace, are affected.
class MissingCryptographyProviders
{
public:
    MissingCryptographyProviders()
    {
        for (const QString &path : QCA::pluginPaths()) {
            const QString folder = QDir(path).filePath("crypto");
            if (QFileInfo(folder).isDir()
                && ::mount(qPrintable(m_empty.path()), qPrintable(folder), nullptr, MS_BIND,
                           nullptr)
                       == 0) {
                m_covered.append(folder);
            }
        }
    }
    ~MissingCryptographyProviders()
    {
        for (const QString &folder : std::as_const(m_covered))
            ::umount2(qPrintable(folder), MNT_DETACH);
    }
    Q_DISABLE_COPY_MOVE(MissingCryptographyProviders)

    bool coversAny() const { return !m_covered.isEmpty(); }

private:
    QTemporaryDir m_empty;
    QStringList m_covered;
};

} // namespace

class IdentityTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void makesIdentityOnce();
    void takesDefaultNameFromHardware();
    void writesNewKeyWhereNoOneHasItOpen();
    void movesDamagedIdentityAside_data();
    void movesDamagedIdentityAside();
    void keepsIdentityWithoutRsa();
};

void IdentityTest::makesIdentityOnce()
{
    Host host;
    QVERIFY(host.start());

    const QString id = host.id();
    QVERIFY(
        QRegularExpression("^_[0-9a-f]{8}(_[0-9a-f]{4}){3}_[0-9a-f]{12}_$").match(id).hasMatch());
    QCOMPARE(host.daemon().call("announcedName").toString(), QHostInfo::localHostName());
    for (const char *name : {"privateKey.pem", "certificate.pem"})
        QCOMPARE(int(QFile::permissions(host.configPath(name))), 0x6600);

    const QSslCertificate certificate(readFile(host.configPath("certificate.pem")));
    QCOMPARE(certificate.subjectInfo(QSslCertificate::CommonName), QStringList{id});
    QCOMPARE(certificate.subjectInfo(QSslCertificate::Organization), QStringList{"ZEB"});
    QCOMPARE(certificate.publicKey().length(), 2048);
    QCOMPARE(certificate.expiryDate().date().year() - certificate.effectiveDate().date().year(),
             10);

    QCOMPARE(host.quit(), 0);
    QFile::setPermissions(host.configPath("privateKey.pem"), QFile::Permissions(0x6644));
    QVERIFY(host.start());
    QCOMPARE(host.id(), id);
    QCOMPARE(host.log().count("has too open permissions"), 1);
}

void IdentityTest::takesDefaultNameFromHardware()
{
    Host host;
    writeFile(host.platformPath("/etc/hw-release"), "# A phone\nNAME=\"Pocket One\"\nID=one\n");
    QVERIFY(host.start());
    QCOMPARE(host.daemon().call("announcedName").toString(), "Pocket One");

    host.daemon().call("setAnnouncedName", "Mine");
    QCOMPARE(host.quit(), 0);
    QVERIFY(host.start());
    QCOMPARE(host.daemon().call("announcedName").toString(), "Mine");
}

void IdentityTest::writesNewKeyWhereNoOneHasItOpen()
{
    Host host;
    const QString keyPath = host.configPath("privateKey.pem");
    writeFile(keyPath, "garbage");
    QVERIFY(QFile::setPermissions(keyPath, QFile::Permissions(0x6644)));

    // As another user would, who opened the file while it was readable.
    QFile early(keyPath);
    QVERIFY(early.open(QIODevice::ReadOnly));

    QVERIFY(host.start());
    QCOMPARE(early.readAll(), "garbage");
    QVERIFY(readFile(keyPath).startsWith("-----BEGIN PRIVATE KEY-----"));
    QCOMPARE(int(QFile::permissions(keyPath)), 0x6600);
    QCOMPARE(
        QDir(host.configPath()).entryList(QDir::Files),
        (QStringList{"certificate.pem", "config", "privateKey.pem", "privateKey.pem.damaged"}));
}

void IdentityTest::movesDamagedIdentityAside_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QByteArray>("contents");
    QTest::addColumn<bool>("wasDamagedBefore");

    const QByteArray certificate = Credentials::named("other").certificate.toPem();
    QTest::newRow("garbage key") << "privateKey.pem" << QByteArray("garbage") << false;
    QTest::newRow("empty key") << "privateKey.pem" << QByteArray() << false;
    QTest::newRow("key damaged again") << "privateKey.pem" << QByteArray("garbage") << true;
    QTest::newRow("garbage certificate") << "certificate.pem" << QByteArray("garbage") << false;
    QTest::newRow("cut certificate") << "certificate.pem" << certificate.left(300) << false;
    QTest::newRow("certificate without a common name")
        << "certificate.pem" << Credentials::named({}).certificate.toPem() << false;
    QTest::newRow("certificate of another key") << "certificate.pem" << certificate << false;
}

void IdentityTest::movesDamagedIdentityAside()
{
    QFETCH(QString, file);
    QFETCH(QByteArray, contents);
    QFETCH(bool, wasDamagedBefore);

    Host host;
    QVERIFY(host.start());
    const QString oldId = host.id();
    QCOMPARE(host.quit(), 0);

    const QString path = host.configPath(file);
    const QString aside = path + (wasDamagedBefore ? ".damaged.2" : ".damaged");
    if (wasDamagedBefore)
        writeFile(path + ".damaged", "earlier");
    writeFile(path, contents);

    QVERIFY(host.start());
    const auto told = [&host] {
        QStringList bodies;
        for (const ShownNotification &shown : host.notifications().onScreen())
            bodies.append(shown.body);
        return bodies;
    };
    const QString damaged = path + " is damaged, and was moved aside to " + aside
                          + ". A new identity was made, so paired devices must pair again.";
    TRY_VERIFY(told().contains(damaged));
    QCOMPARE(readFile(aside), contents);

    // A certificate is of no use without the key that it was made for.
    if (file == "privateKey.pem") {
        const QString certificate = host.configPath("certificate.pem");
        TRY_VERIFY(told().contains(certificate + " was moved aside to " + certificate
                                   + ".unused, since the private key " + path
                                   + " that it was made for is damaged. A new identity was made, "
                                     "so paired devices must pair again."));
        QVERIFY(QFile::exists(certificate + ".unused"));
    }
    if (wasDamagedBefore)
        QCOMPARE(readFile(path + ".damaged"), "earlier");
    QCOMPARE(host.id().size(), 38);
    QVERIFY(host.id() != oldId);

    ScriptedPeer peer;
    QVERIFY(peer.pairWith(host));
}

void IdentityTest::keepsIdentityWithoutRsa()
{
    Host host;
    QVERIFY(host.start());
    const QString id = host.id();
    const QByteArray key = readFile(host.configPath("privateKey.pem"));
    QCOMPARE(host.quit(), 0);
    {
        const MissingCryptographyProviders missing;
        QVERIFY(missing.coversAny());
        QVERIFY(host.start());
        QVERIFY(host.log().contains("Could not find support for RSA in your QCA installation"));
        QCOMPARE(host.quit(), 0);
    }

    // A key that cannot be read for want of a provider is not lost.
    QCOMPARE(readFile(host.configPath("privateKey.pem")), key);
    QVERIFY(host.start());
    QCOMPARE(host.id(), id);
    QVERIFY(ScriptedPeer().pairWith(host));
}

MOORLINE_TEST_MAIN(IdentityTest)

#include "identitytest.moc"
