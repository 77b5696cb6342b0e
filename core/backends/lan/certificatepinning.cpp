#include "certificatepinning.h"

#include "core/corelogging.h"
#include "core/daemon.h"
#include "core/tethraconfig.h"

#include <KLocalizedString>
#include <QCryptographicHash>
#include <QSet>
#include <QSslCipher>
#include <QSslConfiguration>
#include <QSslSocket>

#include <algorithm>
#include <array>

namespace {

/// What a self-made certificate that no authority vouches for gets from every check: by the
/// pinned certificate itself, these say nothing.
constexpr std::array UnvouchedCertificateErrors{
    QSslError::SelfSignedCertificate,
    QSslError::CertificateExpired,
    QSslError::CertificateNotYetValid,
    QSslError::HostNameMismatch,
};

/// Bound to the pinned certificate, so that each of them fails the handshake with any other one.
/// Empty without a certificate.
QList<QSslError> pinnedCertificateErrors(const QSslCertificate &pinned)
{
    QList<QSslError> errors;
    if (pinned.isNull())
        return errors;
    for (const QSslError::SslError error : UnvouchedCertificateErrors)
        errors.append(QSslError(error, pinned));
    return errors;
}

/// A paired device that is refused stays listed as paired, and would never link again without
/// the user knowing why. It is told once in a run for each pairing, since the device will try
/// again and again.
void tellOfRefusal(const QString &deviceId, const QSslCertificate &pinned)
{
    static QSet<QPair<QString, QByteArray>> told;
    const QPair<QString, QByteArray> pairing{deviceId, pinned.digest(QCryptographicHash::Sha256)};
    if (told.contains(pairing))
        return;
    told.insert(pairing);
    const QString name = TethraConfig::instance().trustedDeviceInfo(deviceId).name;
    Daemon::instance()->reportError(
        i18n("Tethra"),
        i18n("%1 was refused, since it no longer presents the certificate that it had when it "
             "was paired. To link with it again, unpair %1 on this device, then pair again.",
             name));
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

    // No authority vouches for a peer, the system's neither. A paired one is known by the
    // certificate stored at pairing alone: the handshake passes for exactly that one, whatever its
    // dates and names, and fails for every other. Without a stored certificate it always fails.
    ssl.setCaCertificates({});
    ssl.setPeerVerifyMode(isDeviceTrusted ? QSslSocket::VerifyPeer : QSslSocket::QueryPeer);

    socket->setSslConfiguration(ssl);
    socket->setPeerVerifyName(deviceId);
    socket->ignoreSslErrors(isDeviceTrusted
                                ? pinnedCertificateErrors(config.trustedCertificate(deviceId))
                                : QList<QSslError>());
}

bool CertificatePinning::isUnvouchedCertificateError(const QSslError &error)
{
    return std::find(UnvouchedCertificateErrors.cbegin(), UnvouchedCertificateErrors.cend(),
                     error.error())
        != UnvouchedCertificateErrors.cend();
}

// The handshake with a paired device ends by itself unless the errors are those of its pinned
// certificate; this only tells why.
void CertificatePinning::reportRefusal(const QString &deviceId, const QList<QSslError> &errors)
{
    const QSslCertificate stored = TethraConfig::instance().trustedCertificate(deviceId);
    const QList<QSslError> pinned = pinnedCertificateErrors(stored);
    for (const QSslError &error : errors) {
        if (!pinned.contains(error)) {
            qCWarning(coreLoggingCategory)
                << "Refusing" << deviceId
                << "which does not present the certificate stored at pairing:"
                << error.errorString();
            tellOfRefusal(deviceId, stored);
            return;
        }
    }
}
