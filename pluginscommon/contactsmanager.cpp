/*
 * Answers questions about the phone's contacts from the platform's SQLite database: when each was
 * changed, what each looks like as a vCard, and whose a number is. One shared object holds the
 * connection. The two bulk queries go through forEachRow() and return either a complete result or
 * an empty one, since a partial list would mislead a peer. Contacts are known to peers by their
 * row's id, written as a decimal string.
 */
#include "contactsmanager.h"

#include "platform/platformfiles.h"

#include <QLoggingCategory>
#include <QSet>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>

namespace Moorline {

namespace {

Q_LOGGING_CATEGORY(lcContacts, "tethra.contactsmanager")

constexpr char Driver[] = "QSQLITE";
constexpr char ConnectionName[] = "QTCONTACTS_SQLITE_STORE";
constexpr char DatabaseFile[] =
    "/home/nemo/.local/share/system/Contacts/qtcontacts-sqlite/contacts.db";

constexpr char TimesQuery[] = "SELECT contactId, modified FROM Contacts";
constexpr char NumbersQuery[] = "SELECT DISTINCT contactId, phoneNumber FROM PhoneNumbers";
constexpr char DetailsQuery[] =
    "SELECT contactId, modified, displayLabel, firstName, lastName FROM Contacts";
constexpr char NameQuery[] =
    "SELECT displayLabel FROM Contacts JOIN PhoneNumbers USING (contactId) WHERE phoneNumber = ?";

// The one place where an id becomes text, so that the keys of times, numbers and cards agree with
// the uids that a peer sends back.
QString contactId(const QSqlQuery &row)
{
    return QString::number(row.value("contactId").toInt());
}

QDateTime lastModified(const QSqlQuery &row)
{
    // Peers are told a number, and an invalid time has none.
    const QDateTime time = row.value("modified").toDateTime();
    return time.isValid() ? time : QDateTime::fromMSecsSinceEpoch(0, Qt::UTC);
}

/// A text as the value of a vCard property, or as one component of it (RFC 6350, section 3.4).
QString escaped(QString text)
{
    // The backslash comes first, or those added by the later steps would be doubled. A CR LF pair
    // comes before its single characters, or it would give two line breaks. For example, "Doe;
    // Jane" becomes "Doe\; Jane".
    return text.replace(u'\\', "\\\\")
        .replace(u',', "\\,")
        .replace(u';', "\\;")
        .replace("\r\n", "\\n")
        .replace(u'\r', "\\n")
        .replace(u'\n', "\\n");
}

QString vCard(const QSqlQuery &row, const QStringList &numbers, const QString &deviceId)
{
    const auto text = [&row](const QString &column) {
        return escaped(row.value(column).toString());
    };

    QStringList lines{"BEGIN:VCARD", "VERSION:4.0", "FN:" + text("displayLabel")};
    for (const QString &number : numbers)
        lines << "TEL;TYPE=home:" + escaped(number);
    // N has five components: family name, given name, and three that stay empty, as in
    // "N:Doe;Jane;;;". The semicolons between them are added after escaping, so one inside a name
    // cannot pass for a separator.
    lines << "N:" + text("lastName") + u';' + text("firstName") + ";;;"
          << "X-TETHRA-ID-DEV-" + deviceId + u':' + contactId(row)
          << "X-TETHRA-TIMESTAMP:" + QString::number(lastModified(row).toMSecsSinceEpoch())
          << "END:VCARD";
    return lines.join(u'\n') + u'\n';
}

/// Reads the platform's SQLite file directly.
class SailfishOsContactsManager : public ContactsManager
{
public:
    SailfishOsContactsManager();

    QMap<QString, QDateTime> getLastModifiedTimes() override;
    QMap<QString, QString> exportVCards(const QStringList &uids, const QString &deviceId) override;
    QString lookUpName(const QString &phoneNumber) override;

private:
    /// Returns whether every row was visited, and logs the complaint if not.
    template<typename Visitor>
    bool forEachRow(const QString &statement, const char *complaint, Visitor visit) const;

    QSqlDatabase m_database;
};

SailfishOsContactsManager::SailfishOsContactsManager()
    : m_database(QSqlDatabase::addDatabase(Driver, ConnectionName))
{
    // Neither failure here is passed on to the caller. The object stays usable, but its queries
    // then fail, are logged and give empty results.
    if (!m_database.isValid()) {
        qCCritical(lcContacts) << "QSQLITE database driver is not available.";
        return;
    }

    // The file is the platform's. Opened for writing, a missing one would be created.
    m_database.setConnectOptions("QSQLITE_OPEN_READONLY");
    m_database.setDatabaseName(Platform::filePath(DatabaseFile));
    if (!m_database.open()) {
        qCCritical(lcContacts) << "Cannot open contacts database" << m_database.databaseName()
                               << ":" << m_database.lastError().text();
    }
}

// The visitor runs before it is known whether reading will succeed, so a caller must throw away
// what it gathered when this returns false. If the statement cannot be executed, there are no rows
// and the visitor is not called.
template<typename Visitor>
bool SailfishOsContactsManager::forEachRow(const QString &statement, const char *complaint,
                                           Visitor visit) const
{
    QSqlQuery query(m_database);
    query.setForwardOnly(true);
    const bool executed = query.exec(statement);
    while (query.next())
        visit(query);

    // Reading can fail at any row, and a peer would take the contacts after it for deleted.
    if (executed && !query.lastError().isValid())
        return true;
    qCCritical(lcContacts) << complaint << query.lastError().text();
    return false;
}

QMap<QString, QDateTime> SailfishOsContactsManager::getLastModifiedTimes()
{
    QMap<QString, QDateTime> times;
    const auto addTime = [&times](const QSqlQuery &row) {
        times.insert(contactId(row), lastModified(row));
    };
    if (!forEachRow(TimesQuery, "Getting modified timestamps failed:", addTime))
        return {};
    return times;
}

QMap<QString, QString> SailfishOsContactsManager::exportVCards(const QStringList &uids,
                                                               const QString &deviceId)
{
    // All numbers are gathered by contact first, so that the cards need one more pass and not a
    // query for each contact.
    QHash<QString, QStringList> numbers;
    const auto addNumber = [&numbers](const QSqlQuery &row) {
        numbers[contactId(row)].append(row.value("phoneNumber").toString());
    };
    if (!forEachRow(NumbersQuery, "Getting phone numbers failed:", addNumber))
        return {};

    const QSet<QString> requested(uids.cbegin(), uids.cend());
    QMap<QString, QString> cards;
    const auto addCard = [&](const QSqlQuery &row) {
        // Requested ids that are not in the database are left out of the result. A contact without
        // numbers gets a card without TEL lines.
        if (const QString id = contactId(row); requested.contains(id))
            cards.insert(id, vCard(row, numbers.value(id), deviceId));
    };
    if (!forEachRow(DetailsQuery, "Getting contact details failed:", addCard))
        return {};
    return cards;
}

QString SailfishOsContactsManager::lookUpName(const QString &phoneNumber)
{
    QSqlQuery query(m_database);
    const bool prepared = query.prepare(NameQuery);
    // Bound as a value, so that quotes in the number cannot alter the statement.
    query.addBindValue(phoneNumber);
    if (!prepared || !query.exec()) {
        qCCritical(lcContacts) << "Getting contact name failed:" << query.lastError().text();
        return {};
    }
    if (!query.next()) {
        qCInfo(lcContacts) << "Getting contact name failed: no entry found";
        // The caller gets something to show in place of a name. An empty string is returned above
        // only when the query itself failed.
        return phoneNumber;
    }
    return query.value("displayLabel").toString();
}

} // namespace

ContactsManager *ContactsManager::instance()
{
    // Made at the first call and kept until the program ends. There must be just one, since adding
    // a second connection under the same name would replace the first. Qt allows a connection to
    // be used only from the thread that created it.
    static SailfishOsContactsManager manager;
    return &manager;
}

} // namespace Moorline
