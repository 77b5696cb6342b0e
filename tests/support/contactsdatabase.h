#pragma once

#include <QSqlDatabase>
#include <QStringList>
#include <QVariant>

class Machine;

struct StoredContact
{
    int id = 0;
    QString label;
    QStringList numbers = {};
    QString firstName = {};
    QString lastName = {};
    QString modified = "2024-01-01T00:00:00Z";
};

/// Makes and fills the address book of a machine: a real SQLite file, which outlives this object.
/// It must exist before Moorline first looks for it, and can be changed at any time after that.
class ContactsDatabase
{
public:
    explicit ContactsDatabase(const Machine &machine);
    ~ContactsDatabase();

    static QString path(const Machine &machine);
    /// Contacts with the ids 1 to count, each with a name and two numbers of its own.
    static QList<StoredContact> generate(int count);

    /// Takes a single transaction, so thousands are added in a moment.
    void add(const QList<StoredContact> &contacts);
    /// An error fails the test.
    void execute(const QString &statement, const QVariantList &values = {});

private:
    Q_DISABLE_COPY_MOVE(ContactsDatabase)

    QSqlDatabase m_database;
};
