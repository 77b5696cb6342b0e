#pragma once

#include <QSslCertificate>
#include <QSslKey>
#include <QString>
#include <QtCrypto>

/// This device's key and certificate: read from their files at the start, or made anew when there
/// are none to use. What a run has taken it keeps, whatever becomes of the files meanwhile. Every
/// file that cannot be read, is moved aside or cannot be stored is told.
class Identity
{
public:
    /// Needs the cryptography library to be set up already.
    Identity(const QString &keyPath, const QString &certificatePath);
    Q_DISABLE_COPY_MOVE(Identity)

    QSslCertificate certificate() const { return m_certificate; }
    QSslKey key() const { return m_sslKey; }
    /// What the certificate names.
    QString deviceId() const;

private:
    struct File;
    void load(const QString &keyPath, const QString &certificatePath);
    QString setAsideOld(const File &keyFile, const File &certificateFile, bool hasKey);
    /// Stores the key unless there is a reason not to.
    void generatePrivateKey(const QString &path, QString storeError = {});
    bool takePrivateKey(const QByteArray &pem);
    void generateCertificate(const QString &path, QString storeError = {});
    bool takeCertificate(const QByteArray &pem);
    QString setAside(const QString &path, const QString &uselessBecause);

    /// What a new certificate is signed with. Null without RSA support.
    QCA::PrivateKey m_privateKey;
    QSslKey m_sslKey;
    QSslCertificate m_certificate;
};
