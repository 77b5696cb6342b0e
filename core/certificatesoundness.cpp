#include "certificatesoundness.h"

#include <KLocalizedString>
#include <QSslCertificate>

#include <memory>

#include <openssl/err.h>
#include <openssl/x509.h>

namespace {

enum class Signature { Matches, DoesNotMatch, CannotBeChecked };

/// Checked by the TLS library itself, with the certificate's own key, for every kind of key that
/// it knows. It also refuses a certificate that names another algorithm outside its signed part
/// than within it.
Signature checkOwnSignature(const QByteArray &der)
{
    const auto *bytes = reinterpret_cast<const unsigned char *>(der.constData());
    const std::unique_ptr<X509, decltype(&X509_free)> parsed(d2i_X509(nullptr, &bytes, der.size()),
                                                             &X509_free);
    if (!parsed) {
        ERR_clear_error();
        return Signature::CannotBeChecked;
    }
    EVP_PKEY *key = X509_get0_pubkey(parsed.get());
    if (key == nullptr)
        return Signature::CannotBeChecked;
    const int verified = X509_verify(parsed.get(), key);
    // Why it failed is told by the result; what the library queued would only be taken later
    // for the cause of some unrelated failure of a connection.
    ERR_clear_error();
    if (verified == 1)
        return Signature::Matches;
    return verified == 0 ? Signature::DoesNotMatch : Signature::CannotBeChecked;
}

} // namespace

QString CertificateSoundness::whyNotSound(const QSslCertificate &certificate)
{
    if (certificate.isNull())
        return i18n("it cannot be read");
    if (QSslCertificate(certificate.toPem()) != certificate)
        return i18n("it does not read back the same");
    switch (checkOwnSignature(certificate.toDer())) {
    case Signature::Matches:
        return {};
    case Signature::DoesNotMatch:
        return i18n("its signature does not match it");
    case Signature::CannotBeChecked:
        break;
    }
    return i18n("its signature cannot be checked");
}
