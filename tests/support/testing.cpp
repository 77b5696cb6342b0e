#include "testing.h"

#include <QBuffer>
#include <QDataStream>
#include <QDeadlineTimer>
#include <QDir>
#include <QDirIterator>
#include <QJsonDocument>
#include <QRandomGenerator>
#include <QTimer>

bool waitUntil(const std::function<bool()> &condition, int timeoutMs)
{
    // Events end the wait at once. The tick is for conditions that no event announces.
    QTimer tick;
    tick.start(10);

    const QDeadlineTimer deadline(timeoutMs);
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    return true;
}

void failTest(const QString &reason)
{
    QTest::qFail(qPrintable(reason), __FILE__, __LINE__);
}

QJsonObject json(const QByteArray &text)
{
    const QJsonDocument document = QJsonDocument::fromJson(text);
    if (!document.isObject())
        qFatal("Not a JSON object: %s", text.left(200).constData());
    return document.object();
}

QByteArray randomBytes(int size)
{
    QVector<quint32> words(size / 4 + 1);
    QRandomGenerator(quint32(size)).fillRange(words.data(), words.size());
    return {reinterpret_cast<const char *>(words.constData()), size};
}

QSharedPointer<QBuffer> openBuffer(const QByteArray &contents, QIODevice::OpenMode mode)
{
    const auto buffer = QSharedPointer<QBuffer>::create();
    buffer->setData(contents);
    if (mode != QIODevice::NotOpen)
        buffer->open(mode);
    return buffer;
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QString writeFile(const QString &path, const QByteArray &contents)
{
    QFileInfo(path).dir().mkpath(".");
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(contents) != contents.size())
        qFatal("Cannot write %s: %s", qPrintable(path), qPrintable(file.errorString()));
    return path;
}

QStringList filesBelow(const QString &folder)
{
    const QDir top(folder);
    QStringList files;
    for (QDirIterator entry(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
         entry.hasNext();) {
        files.append(top.relativeFilePath(entry.next()));
    }
    files.sort();
    return files;
}

QByteArray streamedSetting(const char *prefix, const QByteArray &stream)
{
    QByteArray text = prefix;
    for (const char byte : stream)
        text += "\\x" + QByteArray::number(uchar(byte), 16);
    return text + ')';
}

QByteArray zonedTimeStream(const QString &zone)
{
    // How a time names its zone in streams of Qt 5.2 and later.
    constexpr qint8 TimeZoneSpec = 4;
    QByteArray stream;
    QDataStream out(&stream, QIODevice::WriteOnly);
    out.setVersion(QDataStream::Qt_5_6);
    out << quint32(QMetaType::QDateTime) << qint8(0) << qint64(2458850) << quint32(3600000)
        << TimeZoneSpec << zone;
    return stream;
}

template<>
char *QTest::toString(const QJsonObject &object)
{
    return qstrdup(QJsonDocument(object).toJson(QJsonDocument::Compact).constData());
}
