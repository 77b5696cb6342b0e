/*
 * Creates a contacts database with SQLite at the machine's path and fills it with given or
 * generated contacts. The constructor makes the folder, the file and the tables, after which add()
 * and direct statements can follow in any order. Statements go through execute(), which fails the
 * test on an error.
 */
#include "contactsdatabase.h"

#include "machine.h"
#include "testing.h"

#include <QDir>
#include <QSqlError>
#include <QSqlQuery>

// The path doubles as the connection's name, so the address books of several machines can be open
// side by side.
ContactsDatabase::ContactsDatabase(const Machine &machine)
    : m_database(QSqlDatabase::addDatabase("QSQLITE", path(machine)))
{
    // SQLite creates a missing file, but not the folder for it.
    QFileInfo(path(machine)).dir().mkpath(".");
    m_database.setDatabaseName(path(machine));
    if (!m_database.open())
        qFatal("Cannot make an address book: %s", qPrintable(m_database.lastError().text()));

    // Saves waiting for the disk. Only a crash of the system could harm the file, which does not
    // matter for a test.
    execute("PRAGMA synchronous = OFF");
    execute("CREATE TABLE IF NOT EXISTS Contacts (contactId INTEGER PRIMARY KEY, "
            "modified DATETIME, displayLabel TEXT, firstName TEXT, lastName TEXT)");
    execute("CREATE TABLE IF NOT EXISTS PhoneNumbers (contactId INTEGER, phoneNumber TEXT)");
}

ContactsDatabase::~ContactsDatabase()
{
    // Qt removes a connection only when no handle to it is left.
    const QString name = std::exchange(m_database, {}).connectionName();
    QSqlDatabase::removeDatabase(name);
}

QString ContactsDatabase::path(const Machine &machine)
{
    return machine.platformPath(
        "/home/nemo/.local/share/system/Contacts/qtcontacts-sqlite/contacts.db");
}

QList<StoredContact> ContactsDatabase::generate(int count)
{
    QList<StoredContact> contacts;
    for (int id = 1; id <= count; ++id) {
        // For the id 7 this gives "000007", hence the numbers "+35840000007" and "+35850000007".
        const QString digits = QString::number(id).rightJustified(6, '0');
        const QString lastName = "Ridirado " + digits;
        contacts.append(
            {id, "Rir " + lastName, {"+35840" + digits, "+35850" + digits}, "Rir", lastName});
    }
    return contacts;
}

void ContactsDatabase::add(const QList<StoredContact> &contacts)
{
    execute("BEGIN");
    for (const StoredContact &contact : contacts) {
        execute("INSERT INTO Contacts VALUES (?, ?, ?, ?, ?)",
                {contact.id, contact.modified, contact.label, contact.firstName, contact.lastName});
        for (const QString &number : contact.numbers)
            execute("INSERT INTO PhoneNumbers VALUES (?, ?)", {contact.id, number});
    }
    execute("COMMIT");
}

void ContactsDatabase::execute(const QString &statement, const QVariantList &values)
{
    QSqlQuery query(m_database);
    // When preparing fails, exec() is not called, so lastError() still tells why.
    const bool prepared = query.prepare(statement);
    for (const QVariant &value : values)
        query.addBindValue(value);
    if (!prepared || !query.exec())
        failTest(statement + ": " + query.lastError().text());
}
