#pragma once

#include <QtGlobal>

#include <chrono>

namespace Protocol {

constexpr int Version = 7;
/// Older peers do not encrypt their links.
constexpr int FirstVersionWithTls = 6;

constexpr quint16 DiscoveryPort = 1716;
constexpr quint16 FirstLinkPort = 1716;
constexpr quint16 LastLinkPort = 1764;
constexpr quint16 FirstPayloadPort = 1739;
constexpr quint16 LastPayloadPort = 1764;

constexpr std::chrono::seconds PairingTimeout{30};

/// For a link's connection that we accepted, to name its peer and finish TLS. A handshake takes a
/// few round trips, under a second even on a phone's wireless link of a few hundred ms each way,
/// but a segment that such a link loses is sent again only after about a second, and after two and
/// four more if it is lost again. This leaves room for one segment lost three times, or several
/// lost once, while a stranger that connects and says nothing still holds its connection no longer
/// than on a payload port.
constexpr std::chrono::seconds LinkHandshakeTimeout{10};

/// For the TLS handshake of a payload connection, at either end. A peer on the network needs a
/// fraction of this. The ports are known, and without a limit a stranger that connects and never
/// speaks, or a sender that never starts TLS, would hold the payload for good.
constexpr std::chrono::seconds PayloadHandshakeTimeout{10};
/// For a payload connection on which nothing moves while the file is not whole, at either end. A
/// sender pauses while it reads a slow disk, and a phone's Wi-Fi while it roams, each for a few
/// seconds; TCP retransmits through a loss of several seconds by itself. Beyond half a minute the
/// other end is gone or stuck, and would hold the transfer, and the shares queued behind an upload,
/// for good. It is longer than the 25 s in which a link's keep-alive misses a host that has left
/// the network, so that such a peer is known to be gone by then.
constexpr std::chrono::seconds PayloadSilenceLimit{30};

/// The port is all that tells a receiver one payload offer from another, so a port whose offer to a
/// device has ended stays closed to that device for a while: a fetch that comes late, or twice,
/// then finds it closed instead of open for the device's next payload.
///
/// After the device has fetched a payload whole, from an offer announced once, unless another
/// payload port has been offered to it since, and every other one that could be. A connection that
/// it began while the port was open may still be resending its first segment, after 1, 3 and 7 s;
/// and a receiver that tries a broken fetch again does so at once. The files of a large share go
/// round the ports without waiting.
constexpr std::chrono::seconds FetchedPortQuarantine{10};
/// After any other end of an offer: withdrawn or expired unfetched, cut during its transfer, or
/// announced more than once, whose repetition the receiver may act on after the first. A receiver
/// that asks its user before it fetches acts at the latest within the two minutes that a shared
/// file waits for it, counted from when it read the announcement.
constexpr std::chrono::seconds DoubtfulPortQuarantine{120};
/// Attachments, such as notification icons, may hold at most this many payload ports at once, and
/// hold or keep closed to one device at most this many. A device that fetches none would otherwise
/// have its icons keep every port closed to it, and its shares would wait for minutes.
constexpr int AttachmentPorts = 8;

/// The largest datagram that UDP carries over IPv4: 65,535 bytes less 20 of IP and 8 of UDP
/// header. An announcement is one datagram, and a larger one is not sent at all.
constexpr int MaxDatagramSize = 65'507;
/// What the device's name may take of its announcement, in bytes of the JSON line: UTF-8, where a
/// quotation mark, a backslash or a line break takes 2 bytes and another control character 6. That
/// is 57,344 characters of ASCII, 28,672 of "é" and other Latin, Greek or Cyrillic letters, 19,114
/// of Chinese, and at least 9,557 of any kind. The rest of the announcement takes 975 bytes with
/// every plugin; the 7 KB left over are room for more.
constexpr int MaxNameSize = 57'344;

/// What a link may hold for a peer that fails to take it, beyond what the kernels of both ends
/// buffer. It is several times the largest packet that is sent in the ordinary course, such as a
/// long shared text or the answer to a request for a whole address book, so that a peer that reads
/// slowly gets a burst of them; a peer that has stopped reading costs no more. The largest packet
/// waiting goes in any case, and a peer that takes quickly may have what it took in the last second
/// or two waiting beyond this, up to as much again. A peer whose kernel has acknowledged all that
/// ours was given keeps up, however much waits.
constexpr qint64 LinkBacklogLimit = 16 * 1024 * 1024;
/// For a link whose peer's kernel acknowledges nothing of what waits for it. As for a payload, TCP
/// carries a link through a loss of a few seconds, and keep-alive finds a host that has left only
/// while nothing waits.
constexpr std::chrono::seconds LinkSilenceLimit = PayloadSilenceLimit;

} // namespace Protocol

/// The fields of an identity packet's body.
namespace IdentityKey {

constexpr char DeviceId[] = "deviceId";
constexpr char DeviceName[] = "deviceName";
constexpr char DeviceType[] = "deviceType";
constexpr char ProtocolVersion[] = "protocolVersion";
constexpr char IncomingCapabilities[] = "incomingCapabilities";
constexpr char OutgoingCapabilities[] = "outgoingCapabilities";
/// Only in the announcements on the local network.
constexpr char TcpPort[] = "tcpPort";

} // namespace IdentityKey

/// The packet types that the core knows, and those that several plugins have in common.
namespace PacketType {

constexpr char Identity[] = "tethra.identity";
constexpr char Pair[] = "tethra.pair";
constexpr char MousepadRequest[] = "tethra.mousepad.request";
constexpr char RunCommand[] = "tethra.runcommand";
constexpr char RunCommandRequest[] = "tethra.runcommand.request";
constexpr char ShareRequest[] = "tethra.share.request";
constexpr char ShareRequestUpdate[] = "tethra.share.request.update";

} // namespace PacketType

/// The fields of a share request that the core reads and writes for the transfer of its payload.
namespace ShareKey {

constexpr char FileName[] = "filename";
constexpr char NumberOfFiles[] = "numberOfFiles";
constexpr char TotalPayloadSize[] = "totalPayloadSize";

} // namespace ShareKey
