#pragma once

#include <QString>

class QHostAddress;
class QSslCertificate;
class QSslSocket;

/// How a TLS socket knows its peer. No authority vouches for any device: a paired one is known by
/// the certificate stored at pairing alone, and any other is only asked for its certificate.
namespace CertificatePinning {

/// Sets the socket up for the device, pinned to its stored certificate when it is trusted.
void configure(QSslSocket *socket, const QString &deviceId, bool isDeviceTrusted);

/// Whether the peer presented exactly that certificate. Never for a null one.
bool presents(const QSslSocket &socket, const QSslCertificate &pinned);

/// Logs the refusal of a connection that claimed a paired device's id with another certificate,
/// and tells the user, at most once a minute for each pairing. Whether the device is linked with
/// its pinned certificate meanwhile decides what the user is told.
void reportRefusal(const QString &deviceId, const QHostAddress &from, bool isDeviceLinked);

} // namespace CertificatePinning
