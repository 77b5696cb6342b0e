/*
 * Plays the paired peer: a test stores rows through ContactsDatabase, sends a request packet and
 * compares the body of the answer. Silence is an expected result as well, so the tests for it sync
 * with the program before they look at what has arrived. Where a method has a twin ending in
 * _data, QtTest runs that twin first and then the test once for every row.
 */
#include "tests/support/contactsdatabase.h"
#include "tests/support/pairedtest.h"

#include <QDir>
#include <QJsonArray>

namespace {

constexpr char TimesRequest[] = "tethra.contacts.request_all_uids_timestamps";
constexpr char Times[] = "tethra.contacts.response_uids_timestamps";
constexpr char CardsRequest[] = "tethra.contacts.request_vcards_by_uid";
constexpr char Cards[] = "tethra.contacts.response_vcards";

} // namespace

class ContactsTest : public PairedTest
{
    Q_OBJECT

    QJsonObject fetchTimes();
    QJsonObject fetchCards(const QJsonArray &uids);
    /// Makes both requests, and returns the types of the answers.
    QStringList answeredTypes();

private Q_SLOTS:
    void listsCurrentTimesInTextOrder();
    void exportsRequestedCards();
    void escapesValues_data();
    void escapesValues();
    void exportsLargeAddressBook();
    void ignoresRequestsThatMatchNothing();
    void doesNotCreateMissingDatabase();
    void keepsQuietAboutWhatItCannotRead_data();
    void keepsQuietAboutWhatItCannotRead();
};

// Suits tests that expect an answer. Where none may come, answeredTypes() is the one to use.
QJsonObject ContactsTest::fetchTimes()
{
    peer().send(TimesRequest);
    return peer().takeBody(Times);
}

QJsonObject ContactsTest::fetchCards(const QJsonArray &uids)
{
    peer().send(CardsRequest, QJsonObject{{"uids", uids}});
    return peer().takeBody(Cards);
}

QStringList ContactsTest::answeredTypes()
{
    peer().send(TimesRequest);
    // One stored uid among the three is enough for an answer: ignoresRequestsThatMatchNothing()
    // stores contact 1 alone and still gets both types.
    peer().send(CardsRequest, R"({"uids":["1","2","3"]})");
    // The sync has to come before the answers are counted, since a missing answer could otherwise
    // not be told from one still on its way.
    if (!peer().sync())
        failTest("Moorline does not answer");

    QStringList types;
    // The result follows this list and not the order of arrival, so callers can compare it with a
    // fixed list.
    for (const char *type : {Times, Cards}) {
        if (!peer().takeBodies(type).isEmpty())
            types.append(type);
    }
    return types;
}

void ContactsTest::listsCurrentTimesInTextOrder()
{
    ContactsDatabase database(host());
    // Contact 3 is added first and has the smaller number, yet "12" must lead, as '1' sorts before
    // '3' in text. The offset counts too: 03:46:40+02:00 is 01:46:40 UTC, which is 1000000000
    // seconds after the epoch, and the fraction .250 must survive as milliseconds.
    database.add({{3, "Rir", {}, {}, {}, "2024-03-01T12:00:00.250Z"},
                  {12, "Ona", {}, {}, {}, "2001-09-09T03:46:40+02:00"}});
    QCOMPARE(fetchTimes(), json(R"({"uids":["12","3"],"12":1000000000000,"3":1709294400250})"));

    // Changes the rows after an answer has been given, so a list remembered from the first request
    // would be noticed. A contact without a time stays in the list with 0.
    database.execute("DELETE FROM Contacts WHERE contactId = 12");
    database.execute("UPDATE Contacts SET modified = NULL");
    QCOMPARE(fetchTimes(), json(R"({"uids":["3"],"3":0})"));
}

void ContactsTest::exportsRequestedCards()
{
    // Contact 9 repeats its first number, which may appear once in the card, at its first place.
    // Contact 10 has only a label, so its card has no TEL line and an N line with empty parts.
    ContactsDatabase(host()).add({
        {9, "Rir Ridirado", {"+358 50 2", "+358 40 1", "+358 50 2"}, "Rir", "Ridirado"},
        {10, "Päivä 🌞"},
        {11, "Not asked for", {"112"}},
    });

    // No time is given for these contacts, so 1704067200000, which is 2024-01-01T00:00:00Z, rests
    // on what the helper stores in that case.
    const QJsonObject expected{{"uids", QJsonArray{"10", "9"}},
                               {"9", "BEGIN:VCARD\n"
                                     "VERSION:4.0\n"
                                     "FN:Rir Ridirado\n"
                                     "TEL;TYPE=home:+358 50 2\n"
                                     "TEL;TYPE=home:+358 40 1\n"
                                     "N:Ridirado;Rir;;;\n"
                                     "X-TETHRA-ID-DEV-desk:9\n"
                                     "X-TETHRA-TIMESTAMP:1704067200000\n"
                                     "END:VCARD\n"},
                               {"10", "BEGIN:VCARD\n"
                                      "VERSION:4.0\n"
                                      "FN:Päivä 🌞\n"
                                      "N:;;;;\n"
                                      "X-TETHRA-ID-DEV-desk:10\n"
                                      "X-TETHRA-TIMESTAMP:1704067200000\n"
                                      "END:VCARD\n"}};
    // An unknown uid is left out without spoiling the rest, and the repeated 9 is answered once.
    QCOMPARE(fetchCards({"9", "404", "10", "9"}), expected);
}

void ContactsTest::escapesValues_data()
{
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QString>("written");

    // Semicolons and commas separate parts of a vCard value and get a backslash. The colon stays
    // as it is.
    QTest::newRow("separators") << "a;b,c:d"
                                << "a\\;b\\,c:d";
    QTest::newRow("backslashes") << "a\\n\\;\\"
                                 << "a\\\\n\\\\\\;\\\\";
    // LF, CRLF and CR each become one written \n, so CRLF must not count twice. A raw break here
    // would let the value end the card early.
    QTest::newRow("line breaks") << "a\nEND:VCARD\r\nb\rc"
                                 << "a\\nEND:VCARD\\nb\\nc";
    // Would come out changed if the card were put together by chained calls of QString::arg(),
    // which replace markers inside values inserted earlier.
    QTest::newRow("placeholders") << "%1 %2"
                                  << "%1 %2";
}

void ContactsTest::escapesValues()
{
    QFETCH(QString, stored);
    QFETCH(QString, written);
    ContactsDatabase(host()).add({{1, stored, {stored}, stored, stored}});

    // Skips BEGIN and VERSION and takes the next four lines. As the split is at real line breaks,
    // one left unescaped in a value would shift the lines and fail the comparison.
    QCOMPARE(fetchCards({"1"})["1"].toString().split('\n').mid(2, 4),
             QStringList({"FN:" + written, "TEL;TYPE=home:" + written,
                          "N:" + written + ';' + written + ";;;", "X-TETHRA-ID-DEV-desk:1"}));
}

void ContactsTest::exportsLargeAddressBook()
{
    const QList<StoredContact> contacts = ContactsDatabase::generate(5000);
    ContactsDatabase(host()).add(contacts);

    // Feeds the complete uid list back as a single request, so the size of the address book is
    // also the size of the request.
    const QJsonObject cards = fetchCards(fetchTimes()["uids"].toArray());
    QCOMPARE(cards["uids"].toArray().size(), contacts.size());
    // Looks for the last number of each contact, which a card with a cut list of numbers would
    // lack.
    for (const StoredContact &contact : contacts)
        QVERIFY(cards[QString::number(contact.id)].toString().contains(contact.numbers.last()));
}

void ContactsTest::ignoresRequestsThatMatchNothing()
{
    ContactsDatabase database(host());
    // With no contacts stored, even well-formed requests stay unanswered.
    QCOMPARE(answeredTypes(), QStringList());

    database.add({{1, "Rir"}});
    // Covers wrong types at each level, then strings equal to no id: "01" must not be read as 1,
    // and "0 OR 1=1" would select every contact if it were pasted into the SQL text.
    for (const char *body :
         {"{}", "[]", R"({"uids":[]})", R"({"uids":null})", R"({"uids":{"1":"1"}})",
          R"({"uids":[null,{},["1"]]})", R"({"uids":["2","01","0 OR 1=1"]})"}) {
        peer().send(CardsRequest, body);
    }
    QVERIFY(peer().sync());
    QCOMPARE(peer().takeBodies(Cards).size(), 0);
    // Shows that the silence came from the bodies, as the same program still answers good
    // requests.
    QCOMPARE(answeredTypes(), QStringList({Times, Cards}));
}

void ContactsTest::doesNotCreateMissingDatabase()
{
    const QDir folder = QFileInfo(ContactsDatabase::path(host())).dir();
    // SQLite can create a missing file but not a missing folder. Without this line the check that
    // the folder stays empty would prove nothing.
    QVERIFY(folder.mkpath("."));

    QCOMPARE(answeredTypes(), QStringList());
    QVERIFY(host().log().contains("Cannot open contacts database"));
    QVERIFY(folder.isEmpty());
}

void ContactsTest::keepsQuietAboutWhatItCannotRead_data()
{
    QTest::addColumn<QStringList>("damage");
    QTest::addColumn<QStringList>("answered");
    QTest::addColumn<QString>("complaint");

    // Only the cards need this table, so the times are still answered.
    QTest::newRow("no numbers") << QStringList{"DROP TABLE PhoneNumbers"} << QStringList{Times}
                                << "Getting phone numbers failed:";
    QTest::newRow("no contacts") << QStringList{"DROP TABLE Contacts"} << QStringList()
                                 << "Getting contact details failed:";

    // The lowest integer has no absolute value, so this fails after two good rows.
    const QStringList failsAtThirdRow{
        "ALTER TABLE Contacts RENAME TO Stored",
        "CREATE VIEW Contacts AS SELECT contactId, displayLabel, firstName, lastName, "
        "abs(-9223372036854775805 - contactId) AS modified FROM Stored"};
    // Ids 1 and 2 give -9223372036854775806 and -9223372036854775807, which abs() can turn
    // positive, but id 3 gives -9223372036854775808. The rows already read must not go out as a
    // partial answer.
    QTest::newRow("halfway") << failsAtThirdRow << QStringList()
                             << "Getting modified timestamps failed: \"integer overflow";
}

void ContactsTest::keepsQuietAboutWhatItCannotRead()
{
    QFETCH(QStringList, damage);
    QFETCH(QStringList, answered);
    QFETCH(QString, complaint);

    ContactsDatabase database(host());
    database.add(ContactsDatabase::generate(3));
    // The damage comes after the rows are stored, as the statements drop or rename the tables that
    // hold them.
    for (const QString &statement : damage)
        database.execute(statement);

    QCOMPARE(answeredTypes(), answered);
    QVERIFY(host().log().contains(complaint));
}

MOORLINE_TEST_MAIN(ContactsTest)

#include "contactstest.moc"
