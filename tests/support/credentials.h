#pragma once

#include <QDateTime>
#include <QSslCertificate>
#include <QSslKey>

class QSslSocket;

/// A key and its self-signed certificate, for a scripted peer.
struct Credentials
{
    enum class KeyKind { Rsa, Ec, Ed25519, Ed448 };
    /// What sets a certificate apart from a device's own, beside its key and its dates. Each but
    /// the last is still signed by its own key.
    enum class Oddity {
        None,
        /// A critical extension that no TLS library knows.
        UnknownCriticalExtension,
        /// An extended key usage that names e-mail alone, and neither end of TLS.
        KeyUsageWithoutTls,
        /// An issuer's name other than its subject's.
        OtherIssuer,
        /// Signed by another key of the same kind, as no device's own certificate is.
        SignedByAnotherKey,
    };

    /// Valid from a day ago to a day ahead, unless told otherwise. Without a common name when it
    /// is empty. An EC key is on the curve P-256.
    static Credentials generate(const QString &commonName, const QDateTime &validFrom = {},
                                const QDateTime &validUntil = {}, KeyKind kind = KeyKind::Rsa,
                                Oddity oddity = Oddity::None);
    /// The same for every caller with that name and kind, since making a key takes a while.
    static Credentials named(const QString &commonName, KeyKind kind = KeyKind::Rsa);

    /// Presents these credentials, and asks for the other side's without judging them.
    void applyTo(QSslSocket *socket) const;

    QSslKey key;
    QSslCertificate certificate;
};
