#pragma once

#include <QIODevice>
#include <QJsonObject>
#include <QSharedPointer>
#include <QTest>

#include <functional>

class QBuffer;

/// How long anything may take before a test gives up on it. No test relies on it running out.
constexpr int PatienceMs = 20'000;

#define TRY_VERIFY(condition) QVERIFY(waitUntil([&] { return bool(condition); }))
#define TRY_COMPARE(actual, expected)                                                              \
    do {                                                                                           \
        if (!waitUntil([&] { return (actual) == (expected); }))                                    \
            QCOMPARE(actual, expected);                                                            \
    } while (false)

/// Runs the event loop until the condition holds, or the time is up.
[[nodiscard]] bool waitUntil(const std::function<bool()> &condition, int timeoutMs = PatienceMs);

/// Fails the current test from a place that cannot return from it.
void failTest(const QString &reason);

QJsonObject json(const QByteArray &text);

/// The same bytes for the same size, with no pattern that could hide a misplaced chunk.
QByteArray randomBytes(int size);

/// A buffer that holds the contents, open in that mode unless it is NotOpen.
QSharedPointer<QBuffer> openBuffer(const QByteArray &contents,
                                   QIODevice::OpenMode mode = QIODevice::ReadWrite);

/// Empty for a file that does not exist.
QByteArray readFile(const QString &path);
/// Makes the folder too, and returns the path.
QString writeFile(const QString &path, const QByteArray &contents);
/// Every file below the folder, hidden ones too, by its path from there, sorted.
QStringList filesBelow(const QString &folder);

/// A setting as QSettings writes a value of another type, "@Variant(" or "@DateTime(" and the
/// value's data stream, here given as it is, each byte escaped.
QByteArray streamedSetting(const char *prefix, const QByteArray &stream);
/// The stream of a time in the zone of that name, as QSettings writes one under "@DateTime(".
QByteArray zonedTimeStream(const QString &zone);

namespace QTest {

template<>
char *toString(const QJsonObject &object);

} // namespace QTest
