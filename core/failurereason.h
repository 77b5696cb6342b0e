#pragma once

#include <QString>

class QAbstractSocket;
class QFileDevice;
class QIODevice;
class QNetworkReply;

/// Says why a transfer failed, in our own words and in the user's language, for the notices that
/// tell of it. Neither Qt's texts nor the system's are translated, and some are no words at all,
/// so none of them is shown alone: where our words are general, the library's follow in brackets
/// for the curious.
namespace FailureReason {

/// For the error number that a system call left in errno.
QString ofSystemError(int errorNumber);
/// For the last failure of a socket, which may also have been closed in good order.
QString ofSocket(const QAbstractSocket &socket);
QString ofFile(const QFileDevice &file);
QString ofNetworkReply(const QNetworkReply &reply);
/// For any device: one of the above where it is one of those.
QString ofDevice(const QIODevice &device);

} // namespace FailureReason
