#include "credentials.h"

#include <QDateTime>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QtCrypto>

#include <memory>

#include <openssl/evp.h>
#include <openssl/x509.h>

namespace {

using Key = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using Certificate = std::unique_ptr<X509, decltype(&X509_free)>;

constexpr char Organization[] = "Scripted";

Key generateKey(Credentials::KeyKind kind)
{
    switch (kind) {
    case Credentials::KeyKind::Ec:
        return {EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"), &EVP_PKEY_free};
    case Credentials::KeyKind::Ed25519:
        return {EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"), &EVP_PKEY_free};
    case Credentials::KeyKind::Rsa:
        break;
    }
    return {nullptr, &EVP_PKEY_free};
}

void addName(X509_NAME *name, const char *field, const QString &value)
{
    const QByteArray text = value.toUtf8();
    X509_NAME_add_entry_by_txt(name, field, MBSTRING_UTF8,
                               reinterpret_cast<const unsigned char *>(text.constData()),
                               int(text.size()), -1, 0);
}

/// Self-signed with SHA-256, or with no digest for a kind of key that takes none.
QSslCertificate signedCertificate(EVP_PKEY *key, Credentials::KeyKind kind,
                                  const QString &commonName, const QDateTime &validFrom,
                                  const QDateTime &validUntil)
{
    const Certificate certificate(X509_new(), &X509_free);
    X509_set_version(certificate.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(certificate.get()), 1);
    ASN1_TIME_set(X509_getm_notBefore(certificate.get()), time_t(validFrom.toSecsSinceEpoch()));
    ASN1_TIME_set(X509_getm_notAfter(certificate.get()), time_t(validUntil.toSecsSinceEpoch()));
    X509_NAME *subject = X509_get_subject_name(certificate.get());
    addName(subject, "O", Organization);
    if (!commonName.isEmpty())
        addName(subject, "CN", commonName);
    X509_set_issuer_name(certificate.get(), subject);
    X509_set_pubkey(certificate.get(), key);
    X509_sign(certificate.get(), key,
              kind == Credentials::KeyKind::Ed25519 ? nullptr : EVP_sha256());

    unsigned char *der = nullptr;
    const int size = i2d_X509(certificate.get(), &der);
    const QByteArray bytes(reinterpret_cast<const char *>(der), size);
    OPENSSL_free(der);
    return QSslCertificate(bytes, QSsl::Der);
}

Credentials generateRsa(const QString &commonName, const QDateTime &validFrom,
                        const QDateTime &validUntil)
{
    static const QCA::Initializer cryptography;
    const QCA::PrivateKey key = QCA::KeyGenerator().createRSA(2048);

    QCA::CertificateOptions options;
    QCA::CertificateInfo subject{{QCA::Organization, Organization}};
    if (!commonName.isEmpty())
        subject.insert(QCA::CommonName, commonName);
    options.setInfo(subject);
    options.setSerialNumber(1);
    options.setValidityPeriod(validFrom, validUntil);
    options.setAsCA(0);

    return {QSslKey(key.toPEM().toLatin1(), QSsl::Rsa),
            QSslCertificate(QCA::Certificate(options, key).toPEM().toLatin1())};
}

} // namespace

Credentials Credentials::generate(const QString &commonName, const QDateTime &validFrom,
                                  const QDateTime &validUntil, KeyKind kind)
{
    const QDateTime now = QDateTime::currentDateTime();
    const QDateTime from = validFrom.isValid() ? validFrom : now.addDays(-1);
    const QDateTime until = validUntil.isValid() ? validUntil : now.addDays(1);
    if (kind == KeyKind::Rsa)
        return generateRsa(commonName, from, until);

    Key key = generateKey(kind);
    const QSslCertificate certificate = signedCertificate(key.get(), kind, commonName, from, until);
    // Qt names no kind for Ed25519 keys: it is handed the library's own key, which it then owns.
    return {QSslKey(Qt::HANDLE(key.release()), QSsl::PrivateKey), certificate};
}

Credentials Credentials::named(const QString &commonName, KeyKind kind)
{
    static QMap<QPair<QString, KeyKind>, Credentials> known;

    const QPair<QString, KeyKind> name{commonName, kind};
    if (!known.contains(name))
        known.insert(name, generate(commonName, {}, {}, kind));
    return known.value(name);
}

void Credentials::applyTo(QSslSocket *socket) const
{
    QSslConfiguration configuration = socket->sslConfiguration();
    configuration.setPrivateKey(key);
    configuration.setLocalCertificate(certificate);
    configuration.setCaCertificates({});
    configuration.setPeerVerifyMode(QSslSocket::QueryPeer);
    socket->setSslConfiguration(configuration);
}
