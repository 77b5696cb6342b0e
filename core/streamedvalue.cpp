#include "streamedvalue.h"

#include <KLocalizedString>
#include <QBuffer>
#include <QSet>
#include <QTimeZone>

namespace StreamedValue {

namespace {

/// Deeper than any value that a program keeps in its settings, and shallow enough for the stack:
/// each level is read by a call of its own, here and in Qt.
constexpr int MaxNesting = 32;
/// The fewest bytes that an element takes in a stream: a value its type, a text or bytes their
/// length. A count that needs more than what is left is damaged, and is never allocated for.
constexpr qint64 ValueBytes = 4;
constexpr qint64 TextBytes = 4;

/// How a time names its zone in streams of Qt 5.2 and later.
constexpr qint8 TimeZoneSpec = 4;
/// Before the zone's own id, in the stream of a zone that was made from a fixed offset.
constexpr char OffsetZoneMark[] = "OffsetFromUtc";

/// Those that Qt reads in bounded steps and with no more than their bytes, so that they can be
/// handed to it as they are.
bool isPlainKind(int type)
{
    static const QSet<int> plain{
        QMetaType::UnknownType, QMetaType::Bool,       QMetaType::Int,     QMetaType::UInt,
        QMetaType::LongLong,    QMetaType::ULongLong,  QMetaType::Double,  QMetaType::Float,
        QMetaType::Long,        QMetaType::ULong,      QMetaType::Short,   QMetaType::UShort,
        QMetaType::Char,        QMetaType::SChar,      QMetaType::UChar,   QMetaType::QChar,
        QMetaType::QString,     QMetaType::QByteArray, QMetaType::QDate,   QMetaType::QTime,
        QMetaType::QDateTime,   QMetaType::QUrl,       QMetaType::QUuid,   QMetaType::QSize,
        QMetaType::QSizeF,      QMetaType::QPoint,     QMetaType::QPointF, QMetaType::QRect,
        QMetaType::QRectF,      QMetaType::QLine,      QMetaType::QLineF,  QMetaType::QColor,
        QMetaType::Nullptr,
    };
    return plain.contains(type);
}

/// The type as Qt numbers it now, from the number that a stream of the version gives.
int currentType(quint32 type, int version)
{
    // As QVariant reads streams of Qt 4, which numbered some types otherwise.
    constexpr quint32 Qt4UserType = 127;
    constexpr quint32 Qt4FirstExtendedType = 128;
    constexpr quint32 Qt4ExtendedShift = 97;
    constexpr quint32 Qt4SizePolicy = 75;
    constexpr quint32 Qt4LastShiftedGuiType = 86;
    if (version >= QDataStream::Qt_5_0)
        return int(type);
    if (type == Qt4UserType)
        return QMetaType::User;
    if (type >= Qt4FirstExtendedType && type != QMetaType::User)
        return int(type - Qt4ExtendedShift);
    if (type == Qt4SizePolicy)
        return QMetaType::QSizePolicy;
    if (type > Qt4SizePolicy && type <= Qt4LastShiftedGuiType)
        return int(type - 1);
    return int(type);
}

class Reader
{
public:
    Reader(const QByteArray &stream, QDataStream::Version version)
    {
        m_buffer.setData(stream);
        m_buffer.open(QIODevice::ReadOnly);
        m_in.setDevice(&m_buffer);
        m_in.setVersion(version);
    }

    QVariant value(int depth = 0)
    {
        if (depth > MaxNesting)
            return fail(i18n("It is nested too deeply"));
        const qint64 start = m_buffer.pos();
        quint32 streamedType = 0;
        m_in >> streamedType;
        int type = currentType(streamedType, m_in.version());
        if (m_in.version() >= QDataStream::Qt_4_2) {
            qint8 isNull = 0;
            m_in >> isNull;
        }
        if (type == QMetaType::User) {
            QByteArray name;
            m_in >> name;
            type = QMetaType::type(name.constData());
            if (!isSound())
                return fail(damaged());
            if (type == QMetaType::UnknownType)
                return fail(i18n("It is of the kind %1, which this app does not know",
                                 QString::fromLatin1(name)));
        }
        if (!isSound())
            return fail(damaged());

        switch (type) {
        case QMetaType::QVariantList:
            return list(depth);
        case QMetaType::QStringList:
            return texts<QStringList>();
        case QMetaType::QByteArrayList:
            return texts<QByteArrayList>();
        case QMetaType::QVariantMap:
            return map<QMultiMap<QString, QVariant>, QVariantMap>(depth);
        case QMetaType::QVariantHash:
            return map<QMultiHash<QString, QVariant>, QVariantHash>(depth);
        default:
            break;
        }
        // Ours, such as the records of notifying applications, read themselves with care.
        if (!isPlainKind(type) && type < QMetaType::User)
            return fail(i18n("Values of its kind are not read from settings"));
        if (type == QMetaType::QDateTime && !hasKnownZone())
            return {};

        // Read again whole by Qt, so that it is exactly what Qt would read.
        m_buffer.seek(start);
        QVariant value;
        m_in >> value;
        return isSound() ? value : fail(damaged());
    }

    QString reason() const { return m_reason; }

private:
    static QString damaged() { return i18n("It is damaged"); }

    bool isSound() const { return m_in.status() == QDataStream::Ok; }

    QVariant fail(const QString &reason)
    {
        refuse(reason);
        return {};
    }

    bool refuse(const QString &reason)
    {
        if (m_reason.isEmpty())
            m_reason = reason;
        m_in.setStatus(QDataStream::ReadCorruptData);
        return false;
    }

    /// The number of elements that follows, when there are bytes enough left for them.
    bool count(quint32 &elements, qint64 elementBytes)
    {
        m_in >> elements;
        return (isSound() && elements <= quint64(m_buffer.bytesAvailable() / elementBytes))
            || refuse(damaged());
    }

    QVariant list(int depth)
    {
        quint32 elements = 0;
        if (!count(elements, ValueBytes))
            return {};
        QVariantList values;
        values.reserve(int(elements));
        for (quint32 i = 0; i < elements && isSound(); ++i)
            values.append(value(depth + 1));
        return isSound() ? values : QVariant();
    }

    template<typename Texts>
    QVariant texts()
    {
        quint32 elements = 0;
        if (!count(elements, TextBytes))
            return {};
        Texts values;
        values.reserve(int(elements));
        for (quint32 i = 0; i < elements && isSound(); ++i) {
            typename Texts::value_type text;
            m_in >> text;
            values.append(text);
        }
        return isSound() ? QVariant::fromValue(values) : fail(damaged());
    }

    /// Keys that come twice are kept twice, as Qt reads them.
    template<typename Multi, typename Map>
    QVariant map(int depth)
    {
        quint32 elements = 0;
        if (!count(elements, TextBytes + ValueBytes))
            return {};
        Multi values;
        for (quint32 i = 0; i < elements && isSound(); ++i) {
            QString key;
            m_in >> key;
            const QVariant element = value(depth + 1);
            if (isSound())
                values.insert(key, element);
        }
        return isSound() ? QVariant(static_cast<const Map &>(values)) : fail(damaged());
    }

    /// Qt makes a zone of any id that a stream names, looking it up as a file, and a time in a
    /// zone that is not known crashes whoever writes or compares it. Reads no further.
    bool hasKnownZone()
    {
        if (m_in.version() < QDataStream::Qt_5_2)
            return true;
        qint64 day = 0;
        quint32 time = 0;
        qint8 spec = 0;
        m_in >> day >> time >> spec;
        if (!isSound())
            return refuse(damaged());
        if (spec != TimeZoneSpec)
            return true;
        QString zone;
        m_in >> zone;
        if (zone == QLatin1String(OffsetZoneMark))
            m_in >> zone;
        if (!isSound())
            return refuse(damaged());
        if (!QTimeZone::isTimeZoneIdAvailable(zone.toUtf8()))
            return refuse(i18n("It names the time zone %1, which this system does not know", zone));
        return true;
    }

    QBuffer m_buffer;
    QDataStream m_in;
    QString m_reason;
};

} // namespace

QByteArray write(const QVariant &value, QDataStream::Version version)
{
    QByteArray stream;
    QDataStream out(&stream, QIODevice::WriteOnly);
    out.setVersion(version);
    out << value;
    return stream;
}

QVariant read(const QByteArray &stream, QDataStream::Version version, QString &reason)
{
    Reader reader(stream, version);
    QVariant value = reader.value();
    reason = reader.reason();
    return reason.isEmpty() ? value : QVariant();
}

} // namespace StreamedValue
