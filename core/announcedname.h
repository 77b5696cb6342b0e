#pragma once

#include <QString>

/// Whether the device's name fits in its announcement on the local network, which is one UDP
/// datagram; see Protocol::MaxNameSize.
namespace AnnouncedName {

/// What the name takes of a packet's JSON line, in bytes.
qsizetype encodedSize(const QString &name);
bool fits(const QString &name);
/// The name, or its longest beginning that fits, cut between two characters as they are shown.
QString fitted(const QString &name);
/// The characters of the text as they are shown, as a peer counts them: neither the units of
/// UTF-16 nor the bytes of UTF-8.
qsizetype characterCount(const QString &text);

} // namespace AnnouncedName
