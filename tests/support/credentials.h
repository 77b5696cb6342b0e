#pragma once

#include <QDateTime>
#include <QSslCertificate>
#include <QSslKey>

class QSslSocket;

/// A key and its self-signed certificate, for a scripted peer.
struct Credentials
{
    /// Valid from a day ago to a day ahead, unless told otherwise. Without a common name when it
    /// is empty.
    static Credentials generate(const QString &commonName, const QDateTime &validFrom = {},
                                const QDateTime &validUntil = {});
    /// The same for every caller with that name, since making a key takes a while.
    static Credentials named(const QString &commonName);

    /// Presents these credentials, and asks for the other side's without judging them.
    void applyTo(QSslSocket *socket) const;

    QSslKey key;
    QSslCertificate certificate;
};
