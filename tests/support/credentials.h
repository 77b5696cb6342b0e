#pragma once

#include <QSslCertificate>
#include <QSslKey>

class QSslSocket;

/// A key and its self-signed certificate, for a scripted peer.
struct Credentials
{
    static Credentials generate(const QString &commonName);
    /// The same for every caller with that name, since making a key takes a while.
    static Credentials named(const QString &commonName);

    /// Presents these credentials, and asks for the other side's without judging them.
    void applyTo(QSslSocket *socket) const;

    QSslKey key;
    QSslCertificate certificate;
};
