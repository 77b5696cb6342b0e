#include "credentials.h"

#include <QDateTime>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QtCrypto>

Credentials Credentials::generate(const QString &commonName, const QDateTime &validFrom,
                                  const QDateTime &validUntil)
{
    const QDateTime now = QDateTime::currentDateTime();
    static const QCA::Initializer cryptography;
    const QCA::PrivateKey key = QCA::KeyGenerator().createRSA(2048);

    QCA::CertificateOptions options;
    QCA::CertificateInfo subject{{QCA::Organization, "Scripted"}};
    if (!commonName.isEmpty())
        subject.insert(QCA::CommonName, commonName);
    options.setInfo(subject);
    options.setSerialNumber(1);
    options.setValidityPeriod(validFrom.isValid() ? validFrom : now.addDays(-1),
                              validUntil.isValid() ? validUntil : now.addDays(1));
    options.setAsCA(0);

    return {QSslKey(key.toPEM().toLatin1(), QSsl::Rsa),
            QSslCertificate(QCA::Certificate(options, key).toPEM().toLatin1())};
}

Credentials Credentials::named(const QString &commonName)
{
    static QHash<QString, Credentials> known;

    if (!known.contains(commonName))
        known.insert(commonName, generate(commonName));
    return known.value(commonName);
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
