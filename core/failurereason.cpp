/*
 * Turns the error that a socket, file, network reply or errno holds into one translated sentence.
 * ofDevice() picks the function by the object's runtime type, while ofFile() and part of
 * ofNetworkReply() hand over to ofSystemError(), so that a storage fault reads alike by either
 * route. A case without words of its own goes through withLibraryText(), which adds the library's
 * text unless that says nothing. Nothing is kept between calls: the answer reflects the error that
 * the object holds at that moment.
 */
#include "failurereason.h"

#include <KLocalizedString>
#include <QCoreApplication>
#include <QFileDevice>
#include <QNetworkReply>
#include <QSslSocket>

#include <cerrno>

namespace FailureReason {

namespace {

/// The system's numbers that we have words of our own for.
constexpr int KnownErrors[] = {ENOSPC,       EDQUOT, EACCES, EPERM, EROFS,  ENOENT, ENOTDIR, EISDIR,
                               ENAMETOOLONG, EEXIST, EFBIG,  EIO,   EMFILE, ENFILE, ELOOP};

/// The library's own text, or nothing where it has none to give.
QString libraryText(const QString &text)
{
    // Qt may fill in "Unknown error" where it has no text. It is looked up through translate() in
    // both contexts, since an installed translation would make a comparison with the English words
    // miss.
    const bool saysNothing =
        text.isEmpty() || text == QCoreApplication::translate("QIODevice", "Unknown error")
        || text == QCoreApplication::translate("QAbstractSocket", "Unknown error");
    return saysNothing ? QString() : text;
}

/// Our general words, with the library's after them when it has any.
QString withLibraryText(const QString &ours, const QString &library)
{
    const QString detail = libraryText(library);
    // i18n: %1 says in general why a transfer failed; %2 is the untranslated text of the system.
    return detail.isEmpty() ? ours : i18nc("reason and system text", "%1 (%2)", ours, detail);
}

QString notSecured()
{
    return i18n("The connection could not be secured");
}

QString closedByDevice()
{
    return i18n("The device closed the connection");
}

} // namespace

QString ofSystemError(int errorNumber)
{
    // A number that gets words here must stand in KnownErrors too, or ofFile() will not recognise
    // it and will give its general words instead.
    switch (errorNumber) {
    case ENOSPC:
        return i18n("There is no space left on the storage");
    case EDQUOT:
        return i18n("The storage quota is used up");
    case EACCES:
    case EPERM:
        return i18n("Access is not permitted");
    case EROFS:
        return i18n("The storage can only be read");
    case ENOENT:
        return i18n("The file or folder does not exist");
    case ENOTDIR:
        return i18n("A part of the path is not a folder");
    case EISDIR:
        return i18n("It is a folder");
    case ENAMETOOLONG:
        return i18n("The name is too long for the storage");
    case EEXIST:
        return i18n("A file of that name exists already");
    case EFBIG:
        return i18n("The file is too large for the storage");
    case EIO:
        return i18n("The storage reported a fault");
    case EMFILE:
    case ENFILE:
        return i18n("Too many files are open");
    case ELOOP:
        return i18n("The path has too many links");
    default:
        // ECONNRESET, for example, has no case above and gives "The system reported a failure"
        // with the system's text in brackets. Zero names no failure, so the general words then
        // stand alone.
        return withLibraryText(i18n("The system reported a failure"),
                               errorNumber == 0 ? QString() : qt_error_string(errorNumber));
    }
}

QString ofSocket(const QAbstractSocket &socket)
{
    // Null for a plain socket, which thus never counts as unsecured. For a TLS socket the same
    // hang-up means something else before encryption is up than after it.
    const auto *tls = qobject_cast<const QSslSocket *>(&socket);
    const bool isUnsecured = tls && !tls->isEncrypted();

    switch (socket.error()) {
    case QAbstractSocket::ConnectionRefusedError:
        return i18n("The device refused the connection");
    case QAbstractSocket::RemoteHostClosedError:
        // A port that speaks no TLS may well hang up at the first bytes of a handshake.
        return isUnsecured ? notSecured() : closedByDevice();
    case QAbstractSocket::NetworkError:
        return i18n("The connection broke off");
    case QAbstractSocket::SocketTimeoutError:
        return i18n("The device did not answer in time");
    case QAbstractSocket::HostNotFoundError:
        return i18n("The device could not be found");
    case QAbstractSocket::SslHandshakeFailedError:
    case QAbstractSocket::SslInternalError:
    case QAbstractSocket::SslInvalidUserDataError:
        return notSecured();
    // error() also gives this value when nothing has gone wrong, so the state has to decide. An
    // unconnected socket was closed; in another state the general words below apply.
    case QAbstractSocket::UnknownSocketError:
        // A socket that was closed in good order has no error to tell.
        if (socket.state() == QAbstractSocket::UnconnectedState)
            return isUnsecured ? notSecured() : closedByDevice();
        break;
    default:
        break;
    }
    return withLibraryText(i18n("The connection failed"), socket.errorString());
}

QString ofFile(const QFileDevice &file)
{
    // A file keeps the system's number of its failure only as the system's text for it.
    const QString text = file.errorString();
    // On a full disk the file's text equals qt_error_string(ENOSPC), so the loop stops there and
    // the answer is "There is no space left on the storage". A text that matches none of the
    // numbers is shown in brackets after the general words.
    for (const int errorNumber : KnownErrors) {
        if (text == qt_error_string(errorNumber))
            return ofSystemError(errorNumber);
    }
    return withLibraryText(i18n("The file could not be used"), text);
}

QString ofNetworkReply(const QNetworkReply &reply)
{
    switch (reply.error()) {
    case QNetworkReply::ConnectionRefusedError:
        return i18n("The device refused the connection");
    case QNetworkReply::RemoteHostClosedError:
        return closedByDevice();
    case QNetworkReply::TimeoutError:
        return i18n("The device did not answer in time");
    case QNetworkReply::HostNotFoundError:
        return i18n("The device could not be found");
    case QNetworkReply::SslHandshakeFailedError:
        return notSecured();
    // This case and the next borrow an errno value for its wording, so that a refused or missing
    // file is described as it would be after a failed system call.
    case QNetworkReply::ContentAccessDenied:
        return ofSystemError(EACCES);
    case QNetworkReply::ContentNotFoundError:
        return ofSystemError(ENOENT);
    default:
        return withLibraryText(i18n("The transfer failed"), reply.errorString());
    }
}

QString ofDevice(const QIODevice &device)
{
    // The three classes are separate branches below QIODevice, so at most one cast succeeds and
    // their order does not matter. A QSslSocket is caught by the first, and ofSocket() looks for
    // its TLS side itself.
    if (const auto *socket = qobject_cast<const QAbstractSocket *>(&device))
        return ofSocket(*socket);
    if (const auto *file = qobject_cast<const QFileDevice *>(&device))
        return ofFile(*file);
    if (const auto *reply = qobject_cast<const QNetworkReply *>(&device))
        return ofNetworkReply(*reply);
    // Another kind of device, such as a buffer, has no error code to go by, just its text.
    return withLibraryText(i18n("The transfer failed"), device.errorString());
}

} // namespace FailureReason
