#pragma once

#include <QDateTime>
#include <QMap>
#include <QStringList>

namespace Moorline {

/// The read-only view of the phone's address book. There is one, which lives from its first use
/// until the program ends. Nothing is cached, and a failure is logged and gives an empty result.
class ContactsManager
{
public:
    static ContactsManager *instance();
    virtual ~ContactsManager() = default;

    /// When each contact was last changed, by contact id.
    virtual QMap<QString, QDateTime> getLastModifiedTimes() = 0;
    /// The vCards of those of the contacts that exist, by contact id, made out for one peer.
    virtual QMap<QString, QString> exportVCards(const QStringList &uids,
                                                const QString &deviceId) = 0;
    /// The name of a contact with exactly this number, or the number itself if there is none.
    virtual QString lookUpName(const QString &phoneNumber) = 0;

protected:
    ContactsManager() = default;

private:
    Q_DISABLE_COPY_MOVE(ContactsManager)
};

} // namespace Moorline
