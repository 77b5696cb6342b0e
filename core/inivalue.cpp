#include "inivalue.h"

#include "inicodec.h"
#include "streamedvalue.h"

#include <QDataStream>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QVector>

namespace {

/// The stream versions in which QSettings keeps values of other types, and times.
constexpr QDataStream::Version ValueStreamVersion = QDataStream::Qt_4_0;
constexpr QDataStream::Version TimeStreamVersion = QDataStream::Qt_5_6;

constexpr char ByteArrayPrefix[] = "@ByteArray(";
constexpr char StringPrefix[] = "@String(";
constexpr char VariantPrefix[] = "@Variant(";
constexpr char DateTimePrefix[] = "@DateTime(";
constexpr char SizePrefix[] = "@Size(";
constexpr char PointPrefix[] = "@Point(";
constexpr char RectPrefix[] = "@Rect(";

QString latin1Text(const QByteArray &bytes)
{
    return QString::fromLatin1(bytes.constData(), bytes.size());
}

QString streamText(const QVariant &value, QDataStream::Version version)
{
    return latin1Text(StreamedValue::write(value, version));
}

QVariant streamedValue(const QString &text, QDataStream::Version version)
{
    QString reason;
    QVariant value = StreamedValue::read(text.toLatin1(), version, reason);
    return reason.isEmpty() ? value : QVariant::fromValue(IniCodec::UnreadableValue{{}, reason});
}

/// The numbers of a size, a point or a rectangle, from what follows its opening parenthesis:
/// exactly that many. A space ends a number, and a closing parenthesis counts the number so far
/// without ending it, as QSettings reads them. One that is no number, or too large, counts as 0.
bool readNumbers(const QString &arguments, int count, QVector<int> &numbers)
{
    QStringList parts;
    QString part;
    for (const QChar ch : arguments) {
        if (ch == u' ') {
            parts.append(part);
            part.clear();
        } else if (ch == u')') {
            parts.append(part);
        } else {
            part += ch;
        }
    }
    if (parts.size() != count)
        return false;
    for (const QString &each : std::as_const(parts))
        numbers.append(each.toInt());
    return true;
}

/// Null when the text is not one of these in its form. It ends in a closing parenthesis.
QVariant geometryFromText(const QString &text)
{
    const QString inside = text.mid(text.indexOf(u'(') + 1);
    QVector<int> numbers;
    if (text.startsWith(SizePrefix) && readNumbers(inside, 2, numbers))
        return QSize(numbers.at(0), numbers.at(1));
    if (text.startsWith(PointPrefix) && readNumbers(inside, 2, numbers))
        return QPoint(numbers.at(0), numbers.at(1));
    if (text.startsWith(RectPrefix) && readNumbers(inside, 4, numbers))
        return QRect(numbers.at(0), numbers.at(1), numbers.at(2), numbers.at(3));
    return {};
}

} // namespace

QString IniValue::toText(const QVariant &value)
{
    switch (value.userType()) {
    case QMetaType::UnknownType:
        return InvalidText;
    case QMetaType::QByteArray:
        return ByteArrayPrefix + latin1Text(value.toByteArray()) + u')';
    case QMetaType::QString:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Bool:
    case QMetaType::Double: {
        const QString text = value.toString();
        if (text.contains(QChar::Null))
            return StringPrefix + text + u')';
        return text.startsWith(u'@') ? u'@' + text : text;
    }
    case QMetaType::QDateTime:
        return DateTimePrefix + streamText(value, TimeStreamVersion) + u')';
    case QMetaType::QSize: {
        const QSize size = value.toSize();
        return QString("%1%2 %3)").arg(SizePrefix).arg(size.width()).arg(size.height());
    }
    case QMetaType::QPoint: {
        const QPoint point = value.toPoint();
        return QString("%1%2 %3)").arg(PointPrefix).arg(point.x()).arg(point.y());
    }
    case QMetaType::QRect: {
        const QRect rect = value.toRect();
        return QString("%1%2 %3 %4 %5)")
            .arg(RectPrefix)
            .arg(rect.x())
            .arg(rect.y())
            .arg(rect.width())
            .arg(rect.height());
    }
    default:
        return VariantPrefix + streamText(value, ValueStreamVersion) + u')';
    }
}

QVariant IniValue::fromText(const QString &text)
{
    if (text.startsWith(u'@') && text.endsWith(u')')) {
        const auto inside = [&text](const char *prefix) {
            const int length = int(qstrlen(prefix));
            return text.mid(length, text.size() - length - 1);
        };
        if (text.startsWith(ByteArrayPrefix))
            return inside(ByteArrayPrefix).toLatin1();
        if (text.startsWith(StringPrefix))
            return inside(StringPrefix);
        if (text.startsWith(VariantPrefix))
            return streamedValue(inside(VariantPrefix), ValueStreamVersion);
        if (text.startsWith(DateTimePrefix))
            return streamedValue(inside(DateTimePrefix), TimeStreamVersion);
        if (text == InvalidText)
            return {};
        if (QVariant geometry = geometryFromText(text); geometry.isValid())
            return geometry;
    }
    if (text.startsWith(QLatin1String("@@")))
        return text.mid(1);
    return text;
}

QVariant IniValue::fromTexts(const QStringList &texts)
{
    // Plain texts are a list of texts; one value of another type makes a list of values.
    QStringList plain = texts;
    for (QString &text : plain) {
        if (!text.startsWith(u'@'))
            continue;
        if (!text.startsWith(QLatin1String("@@"))) {
            QVariantList values;
            for (const QString &each : texts)
                values.append(fromText(each));
            return values;
        }
        text.remove(0, 1);
    }
    return plain;
}
