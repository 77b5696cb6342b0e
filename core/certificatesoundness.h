#pragma once

#include <QString>

class QSslCertificate;

/// Whether a certificate can stand for a device: every certificate of a device is self-signed,
/// so one that does not bear its own signature has been changed since it was made.
namespace CertificateSoundness {

/// Empty when the certificate is sound: it can be read, reads back the same, and its signature
/// is the one that its own key made over it. Otherwise what is wrong with it. One whose
/// signature cannot be checked at all, such as one of a kind of key unknown here, is not sound.
QString whyNotSound(const QSslCertificate &certificate);

} // namespace CertificateSoundness
