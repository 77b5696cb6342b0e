#pragma once

#include <QSslCertificate>
#include <QSslKey>

class QSslSocket;

/// A key and its self-signed certificate, for a scripted peer.
struct Credentials
{
    /// The same for the same name, and different for different ones.
    static Credentials named(const QString &commonName);

    /// Presents these credentials, and asks for the other side's without judging them.
    void applyTo(QSslSocket *socket) const;

    QSslKey key;
    QSslCertificate certificate;
};
