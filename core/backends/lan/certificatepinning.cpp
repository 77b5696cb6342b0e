#include "certificatepinning.h"

#include "core/corelogging.h"
#include "core/daemon.h"
#include "core/tethraconfig.h"

#include <KLocalizedString>
#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QHash>
#include <QHostAddress>
#include <QSslCipher>
#include <QSslConfiguration>
#include <QSslSocket>

using namespace std::chrono_literals;

namespace {

/// What a peer may sign its part of the handshake with: every kind of key that the TLS library
/// verifies, with strong digests alone. A device chooses its own key, and one whose kind a
/// system's narrower list leaves out would have no certificate to present, and could never pair.
constexpr char SignatureAlgorithms[] =
    "ECDSA+SHA256:ECDSA+SHA384:ECDSA+SHA512:ed25519:ed448:rsa_pss_pss_sha256:rsa_pss_pss_sha384:"
    "rsa_pss_pss_sha512:RSA-PSS+SHA256:RSA-PSS+SHA384:RSA-PSS+SHA512:RSA+SHA256:RSA+SHA384:"
    "RSA+SHA512";

/// A device that is refused tries again and again, and one notice for all its attempts is enough.
/// After this, a refusal is told again, since what is known may have changed: the device may
/// have left, come back, or been reset in earnest.
constexpr auto RefusalNoticeInterval = 60s;

QString refusalText(const QString &name, const QString &from, bool isDeviceLinked)
{
    if (isDeviceLinked) {
        return i18n("A device at %2 claimed to be %1 and was refused, since it did not present "
                    "the certificate that %1 had when it was paired. %1 itself is linked with "
                    "that certificate, so the device at %2 may be a copy of %1 that was reset, or "
                    "another device that impersonates it. The pairing with %1 needs no change.",
                    name, from);
    }
    return i18n("A device at %2 claimed to be %1 and was refused, since it did not present the "
                "certificate that %1 had when it was paired. %1 may have been reset, or another "
                "device may impersonate it. Only if %1 was reset, unpair it on this device and "
                "pair again.",
                name, from);
}

/// Whether the refusal is to be told now: not when it was told within the interval for the same
/// pairing. A new pairing is told at once.
bool isDueForNotice(const QString &deviceId, const QSslCertificate &pinned)
{
    struct Told
    {
        QByteArray pinnedDigest;
        QElapsedTimer since;
    };
    static QHash<QString, Told> told;

    const QByteArray digest = pinned.digest(QCryptographicHash::Sha256);
    Told &last = told[deviceId];
    if (last.pinnedDigest == digest && last.since.isValid()
        && !last.since.hasExpired(std::chrono::milliseconds(RefusalNoticeInterval).count())) {
        return false;
    }
    last = {digest, {}};
    last.since.start();
    return true;
}

} // namespace

void CertificatePinning::configure(QSslSocket *socket, const QString &deviceId,
                                   bool isDeviceTrusted)
{
    const TethraConfig &config = TethraConfig::instance();

    QSslConfiguration ssl = socket->sslConfiguration();
    ssl.setCiphers({QSslCipher("ECDHE-ECDSA-AES256-GCM-SHA384"),
                    QSslCipher("ECDHE-ECDSA-AES128-GCM-SHA256"),
                    QSslCipher("ECDHE-RSA-AES128-SHA")});
    ssl.setLocalCertificate(config.certificate());
    ssl.setPrivateKey(config.privateKey());
    ssl.setBackendConfigurationOption("SignatureAlgorithms", QByteArray(SignatureAlgorithms));

    // No authority vouches for a peer, the system's neither. A stranger's certificate is only
    // taken for pairing, which judges it. A paired device is known by the certificate stored at
    // pairing alone: the handshake passes for exactly that one and fails for every other, and
    // without a stored certificate it always fails.
    ssl.setCaCertificates({});
    ssl.setPeerVerifyMode(isDeviceTrusted ? QSslSocket::VerifyPeer : QSslSocket::QueryPeer);

    socket->setSslConfiguration(ssl);
    socket->setPeerVerifyName(deviceId);
    if (!isDeviceTrusted)
        return;

    // What the checks of a chain find (dates, names, issuer, purposes, extensions that they do not
    // know) is what an authority would vouch for, and says nothing of the very certificate that
    // was pinned: the handshake has shown that the peer holds its key, so it is let in as it was
    // at pairing, whatever they find. Qt lets this slot pass the handshake; it fails otherwise.
    QObject::connect(socket, qOverload<const QList<QSslError> &>(&QSslSocket::sslErrors), socket,
                     [socket, pinned = config.trustedCertificate(deviceId)] {
                         if (presents(*socket, pinned))
                             socket->ignoreSslErrors();
                     });
}

bool CertificatePinning::presents(const QSslSocket &socket, const QSslCertificate &pinned)
{
    const QSslCertificate presented = socket.peerCertificate();
    return !pinned.isNull() && !presented.isNull() && presented.toDer() == pinned.toDer();
}

void CertificatePinning::reportRefusal(const QString &deviceId, const QHostAddress &from,
                                       bool isDeviceLinked)
{
    qCWarning(coreLoggingCategory) << "Refusing" << deviceId << "at" << from
                                   << "which does not present the certificate stored at pairing";

    // Unpaired while the handshake was under way, it is a stranger now.
    const TethraConfig &config = TethraConfig::instance();
    if (!config.isTrusted(deviceId)
        || !isDueForNotice(deviceId, config.trustedCertificate(deviceId)))
        return;
    Daemon::instance()->reportError(
        i18n("Tethra"),
        refusalText(config.trustedDeviceInfo(deviceId).name, from.toString(), isDeviceLinked));
}
