#pragma once

#include <QList>
#include <QSslError>
#include <QString>

class QSslSocket;

/// How a TLS socket knows its peer. No authority vouches for any device: a paired one is known by
/// the certificate stored at pairing alone, and any other is only asked for its certificate.
namespace CertificatePinning {

/// Sets the socket up for the device, pinned to its stored certificate when it is trusted.
void configure(QSslSocket *socket, const QString &deviceId, bool isDeviceTrusted);

/// Whether the error is one that every self-made certificate gets, and so says nothing by itself.
bool isUnvouchedCertificateError(const QSslError &error);

/// Logs why a paired device's handshake failed, and tells the user once in a run for each pairing
/// when it presented another certificate than the stored one.
void reportRefusal(const QString &deviceId, const QList<QSslError> &errors);

} // namespace CertificatePinning
