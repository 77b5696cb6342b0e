/*
 * Makes private keys with matching or deliberately odd certificates, and sets them on TLS sockets.
 * A plain RSA pair comes from QCA, while other kinds of key and odd certificates are built
 * directly with OpenSSL. generate() chooses between the two and fills in missing dates, and
 * named() keeps one result for each name and kind. applyTo() has to be called before the socket's
 * handshake.
 */
#include "credentials.h"

#include <QDateTime>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QtCrypto>

#include <memory>

#include <openssl/evp.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

namespace {

using Key = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using Certificate = std::unique_ptr<X509, decltype(&X509_free)>;
using Extension = std::unique_ptr<X509_EXTENSION, decltype(&X509_EXTENSION_free)>;

constexpr char Organization[] = "Scripted";
constexpr char IssuerOrganization[] = "Someone else";
/// A system may leave some kinds of key out of what TLS signs with, as this one does with Ed448.
/// A device with such a key enables it for itself.
constexpr char SignatureAlgorithms[] =
    "ECDSA+SHA256:ECDSA+SHA384:ECDSA+SHA512:ed25519:ed448:RSA-PSS+SHA256:RSA-PSS+SHA384:"
    "RSA-PSS+SHA512:RSA+SHA256";

Key generateKey(Credentials::KeyKind kind)
{
    switch (kind) {
    case Credentials::KeyKind::Rsa:
        // The function takes variable arguments and reads the key's size as a size_t, so a plain
        // int would be passed with the wrong type.
        return {EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", size_t(2048)), &EVP_PKEY_free};
    case Credentials::KeyKind::Ec:
        return {EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"), &EVP_PKEY_free};
    case Credentials::KeyKind::Ed25519:
        return {EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"), &EVP_PKEY_free};
    case Credentials::KeyKind::Ed448:
        return {EVP_PKEY_Q_keygen(nullptr, nullptr, "ED448"), &EVP_PKEY_free};
    }
    return {nullptr, &EVP_PKEY_free};
}

/// Edwards keys sign the message itself, and take no digest.
bool takesDigest(Credentials::KeyKind kind)
{
    return kind == Credentials::KeyKind::Rsa || kind == Credentials::KeyKind::Ec;
}

void addName(X509_NAME *name, const char *field, const QString &value)
{
    const QByteArray text = value.toUtf8();
    // The -1 and 0 append the field as an entry of its own, so the name lists its fields in the
    // order of the calls.
    X509_NAME_add_entry_by_txt(name, field, MBSTRING_UTF8,
                               reinterpret_cast<const unsigned char *>(text.constData()),
                               int(text.size()), -1, 0);
}

void addExtension(X509 *certificate, Extension extension)
{
    // OpenSSL stores a copy, so the extension is still freed here when its owner goes out of
    // scope.
    X509_add_ext(certificate, extension.get(), -1);
}

// Adds the oddities that are extensions. It must run before the certificate is signed, as the
// signature covers the extensions.
void addOddity(X509 *certificate, Credentials::Oddity oddity)
{
    switch (oddity) {
    case Credentials::Oddity::None:
        break;
    case Credentials::Oddity::UnknownCriticalExtension: {
        // An arc that example code uses, with an empty value.
        const std::unique_ptr<ASN1_OBJECT, decltype(&ASN1_OBJECT_free)> unknown(
            OBJ_txt2obj("1.3.6.1.4.1.32473.1", 1), &ASN1_OBJECT_free);
        const std::unique_ptr<ASN1_OCTET_STRING, decltype(&ASN1_OCTET_STRING_free)> value(
            ASN1_OCTET_STRING_new(), &ASN1_OCTET_STRING_free);
        const unsigned char null[] = {0x05, 0x00};
        ASN1_OCTET_STRING_set(value.get(), null, sizeof null);
        // The 1 marks the extension as critical: whoever verifies the certificate must reject it
        // when it does not know the extension.
        addExtension(certificate,
                     {X509_EXTENSION_create_by_OBJ(nullptr, unknown.get(), 1, value.get()),
                      &X509_EXTENSION_free});
        break;
    }
    case Credentials::Oddity::KeyUsageWithoutTls:
        // The extension limits the key to the uses it lists, and neither TLS server nor TLS client
        // is among them.
        addExtension(certificate,
                     {X509V3_EXT_conf_nid(nullptr, nullptr, NID_ext_key_usage, "emailProtection"),
                      &X509_EXTENSION_free});
        break;
    // These two concern the issuer's name and the signature, which signedCertificate() takes care
    // of itself.
    case Credentials::Oddity::OtherIssuer:
    case Credentials::Oddity::SignedByAnotherKey:
        break;
    }
}

/// Self-signed with SHA-256, or with no digest for a kind of key that takes none.
QSslCertificate signedCertificate(EVP_PKEY *key, Credentials::KeyKind kind,
                                  Credentials::Oddity oddity, const QString &commonName,
                                  const QDateTime &validFrom, const QDateTime &validUntil)
{
    const Certificate certificate(X509_new(), &X509_free);
    // Versions are counted from zero, so 2 means X.509 version 3, the first that allows
    // extensions.
    X509_set_version(certificate.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(certificate.get()), 1);
    ASN1_TIME_set(X509_getm_notBefore(certificate.get()), time_t(validFrom.toSecsSinceEpoch()));
    ASN1_TIME_set(X509_getm_notAfter(certificate.get()), time_t(validUntil.toSecsSinceEpoch()));
    X509_NAME *subject = X509_get_subject_name(certificate.get());
    addName(subject, "O", Organization);
    if (!commonName.isEmpty())
        addName(subject, "CN", commonName);
    // Only the name differs here: the certificate is still signed with its own key, so it merely
    // claims to come from someone else.
    if (oddity == Credentials::Oddity::OtherIssuer) {
        const std::unique_ptr<X509_NAME, decltype(&X509_NAME_free)> issuer(X509_NAME_new(),
                                                                           &X509_NAME_free);
        addName(issuer.get(), "O", IssuerOrganization);
        X509_set_issuer_name(certificate.get(), issuer.get());
    } else {
        X509_set_issuer_name(certificate.get(), subject);
    }
    X509_set_pubkey(certificate.get(), key);
    addOddity(certificate.get(), oddity);
    // The certificate names itself as issuer and carries the given key, but a second key of the
    // same kind signs it, so its signature does not match the key inside. In the other cases this
    // stays null and the given key signs.
    const Key other = oddity == Credentials::Oddity::SignedByAnotherKey
                        ? generateKey(kind)
                        : Key(nullptr, &EVP_PKEY_free);
    // Comes last, as any later change to the certificate would make the signature invalid.
    X509_sign(certificate.get(), other ? other.get() : key,
              takesDigest(kind) ? EVP_sha256() : nullptr);

    // With a null pointer, OpenSSL allocates the buffer itself and leaves it to the caller to
    // free. QByteArray copies the bytes, so the buffer can be freed right after.
    unsigned char *der = nullptr;
    const int size = i2d_X509(certificate.get(), &der);
    const QByteArray bytes(reinterpret_cast<const char *>(der), size);
    OPENSSL_free(der);
    return QSslCertificate(bytes, QSsl::Der);
}

Credentials generateRsa(const QString &commonName, const QDateTime &validFrom,
                        const QDateTime &validUntil)
{
    // QCA works only while an initializer exists. This one is made at the first call and lasts
    // until the program ends.
    static const QCA::Initializer cryptography;
    const QCA::PrivateKey key = QCA::KeyGenerator().createRSA(2048);

    QCA::CertificateOptions options;
    QCA::CertificateInfo subject{{QCA::Organization, Organization}};
    if (!commonName.isEmpty())
        subject.insert(QCA::CommonName, commonName);
    options.setInfo(subject);
    options.setSerialNumber(1);
    options.setValidityPeriod(validFrom, validUntil);
    // The certificate may act as an authority, with a path limit of 0: no further authority may
    // stand below it.
    options.setAsCA(0);

    // PEM text carries the key and the certificate over, as QCA and Qt have no type in common for
    // them.
    return {QSslKey(key.toPEM().toLatin1(), QSsl::Rsa),
            QSslCertificate(QCA::Certificate(options, key).toPEM().toLatin1())};
}

} // namespace

Credentials Credentials::generate(const QString &commonName, const QDateTime &validFrom,
                                  const QDateTime &validUntil, KeyKind kind, Oddity oddity)
{
    const QDateTime now = QDateTime::currentDateTime();
    // Each date has a default of its own, so a caller can give just one. With only validUntil set
    // to an hour ago, the certificate has expired but still began a day ago.
    const QDateTime from = validFrom.isValid() ? validFrom : now.addDays(-1);
    const QDateTime until = validUntil.isValid() ? validUntil : now.addDays(1);
    // As the device's own certificate is made.
    if (kind == KeyKind::Rsa && oddity == Oddity::None)
        return generateRsa(commonName, from, until);

    Key key = generateKey(kind);
    // Has to come before the key is released in the return statement, after which key.get() would
    // be null.
    const QSslCertificate certificate =
        signedCertificate(key.get(), kind, oddity, commonName, from, until);
    // Qt names no kind for Edwards keys: it is handed the library's own key, which it then owns.
    return {QSslKey(Qt::HANDLE(key.release()), QSsl::PrivateKey), certificate};
}

Credentials Credentials::named(const QString &commonName, KeyKind kind)
{
    // Kept for as long as the program runs, so asking again for the same name and kind gives the
    // identical key and certificate. It also saves generating a key each time. The pair is valid
    // until a day after the first request.
    static QMap<QPair<QString, KeyKind>, Credentials> known;

    const QPair<QString, KeyKind> name{commonName, kind};
    if (!known.contains(name))
        known.insert(name, generate(commonName, {}, {}, kind));
    return known.value(name);
}

void Credentials::applyTo(QSslSocket *socket) const
{
    // Starts from the socket's present configuration, so settings that are not changed below are
    // kept.
    QSslConfiguration configuration = socket->sslConfiguration();
    configuration.setPrivateKey(key);
    configuration.setLocalCertificate(certificate);
    // With no authorities, no certificate is accepted on the word of a system-wide one. QueryPeer
    // still asks the other side for its certificate, but lets the connection go on when that does
    // not verify, as with self-signed ones.
    configuration.setCaCertificates({});
    configuration.setPeerVerifyMode(QSslSocket::QueryPeer);
    configuration.setBackendConfigurationOption("SignatureAlgorithms",
                                                QByteArray(SignatureAlgorithms));
    socket->setSslConfiguration(configuration);
}
