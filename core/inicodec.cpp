#include "inicodec.h"

#include "streamedvalue.h"

#include <QDataStream>
#include <QIODevice>
#include <QMap>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QStringList>
#include <QVector>

#include <algorithm>

namespace {

constexpr char GeneralSection[] = "General";
/// A section of keys of a group that is itself named "General".
constexpr char EscapedGeneralSection[] = "%General";
constexpr char Utf8Mark[] = "\xef\xbb\xbf";
/// The stream versions in which QSettings keeps values of other types, and times.
constexpr QDataStream::Version ValueStreamVersion = QDataStream::Qt_4_0;
constexpr QDataStream::Version TimeStreamVersion = QDataStream::Qt_5_6;

constexpr char InvalidValue[] = "@Invalid()";
constexpr char ByteArrayPrefix[] = "@ByteArray(";
constexpr char StringPrefix[] = "@String(";
constexpr char VariantPrefix[] = "@Variant(";
constexpr char DateTimePrefix[] = "@DateTime(";
constexpr char SizePrefix[] = "@Size(";
constexpr char PointPrefix[] = "@Point(";
constexpr char RectPrefix[] = "@Rect(";

const char HexDigits[] = "0123456789ABCDEF";

bool isPlainKeyCharacter(char16_t ch)
{
    return (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9')
        || ch == '_' || ch == '-' || ch == '.';
}

bool isHexDigit(char16_t ch)
{
    return (ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'f') || (ch >= 'A' && ch <= 'F');
}

// Writing

void appendEscapedKey(const QString &key, QByteArray &out)
{
    for (const QChar qch : key) {
        const char16_t ch = qch.unicode();
        if (ch == '/') {
            out += '\\';
        } else if (isPlainKeyCharacter(ch)) {
            out += char(ch);
        } else if (ch <= 0xff) {
            out += '%';
            out += HexDigits[ch / 16];
            out += HexDigits[ch % 16];
        } else {
            out += "%U";
            out += QByteArray::number(ch, 16).toUpper().rightJustified(4, '0');
        }
    }
}

void appendEscapedString(const QString &text, QByteArray &out)
{
    const int start = out.size();
    bool needsQuotes = false;
    // After a numbered escape, a digit would be read as part of its number.
    bool escapeNextIfDigit = false;
    for (const QChar qch : text) {
        const char16_t ch = qch.unicode();
        if (ch == ';' || ch == ',' || ch == '=')
            needsQuotes = true;
        if (escapeNextIfDigit && isHexDigit(ch)) {
            out += "\\x" + QByteArray::number(ch, 16);
            continue;
        }
        escapeNextIfDigit = false;

        switch (ch) {
        case '\0':
            out += "\\0";
            escapeNextIfDigit = true;
            break;
        case '\a':
            out += "\\a";
            break;
        case '\b':
            out += "\\b";
            break;
        case '\f':
            out += "\\f";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\v':
            out += "\\v";
            break;
        case '"':
        case '\\':
            out += '\\';
            out += char(ch);
            break;
        default:
            if (ch <= 0x1f || ch >= 0x7f) {
                out += "\\x" + QByteArray::number(ch, 16);
                escapeNextIfDigit = true;
            } else {
                out += char(ch);
            }
        }
    }
    if (needsQuotes || (out.size() > start && (out.at(start) == ' ' || out.endsWith(' ')))) {
        out.insert(start, '"');
        out += '"';
    }
}

QString latin1Text(const QByteArray &bytes)
{
    return QString::fromLatin1(bytes.constData(), bytes.size());
}

QString streamText(const QVariant &value, QDataStream::Version version)
{
    return latin1Text(StreamedValue::write(value, version));
}

using IniCodec::UnreadableValue;

bool isUnreadable(const QVariant &value)
{
    return value.userType() == qMetaTypeId<UnreadableValue>();
}

QString valueText(const QVariant &value)
{
    switch (value.userType()) {
    case QMetaType::UnknownType:
        return InvalidValue;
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

void appendValue(const QVariant &value, QByteArray &out)
{
    if (isUnreadable(value)) {
        out += value.value<UnreadableValue>().text;
        return;
    }
    // A list of one is kept whole, for it would read back as a single value.
    const bool isList = value.userType() == QMetaType::QStringList
                     || (value.userType() == QMetaType::QVariantList && value.toList().size() != 1);
    if (!isList) {
        appendEscapedString(valueText(value), out);
        return;
    }
    const QVariantList elements = value.toList();
    // An empty list reads back as an invalid value, whose list is empty.
    if (elements.isEmpty())
        out += InvalidValue;
    for (int i = 0; i < elements.size(); ++i) {
        if (i != 0)
            out += ", ";
        appendEscapedString(valueText(elements.at(i)), out);
    }
}

// Reading

QVariant streamedValue(const QString &text, QDataStream::Version version)
{
    QString reason;
    QVariant value = StreamedValue::read(text.toLatin1(), version, reason);
    return reason.isEmpty() ? value : QVariant::fromValue(UnreadableValue{{}, reason});
}

/// Why the value, or an element of its list, cannot be read; empty when it can.
QString whyUnreadable(const QVariant &value)
{
    if (isUnreadable(value))
        return value.value<UnreadableValue>().reason;
    if (value.userType() != QMetaType::QVariantList)
        return {};
    const QVariantList elements = value.toList();
    const auto unreadable = std::find_if(elements.cbegin(), elements.cend(), isUnreadable);
    return unreadable == elements.cend() ? QString() : unreadable->value<UnreadableValue>().reason;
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

QVariant valueFromText(const QString &text)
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
        if (text == InvalidValue)
            return {};
        if (QVariant geometry = geometryFromText(text); geometry.isValid())
            return geometry;
    }
    if (text.startsWith(QLatin1String("@@")))
        return text.mid(1);
    return text;
}

QVariant listFromTexts(const QStringList &texts)
{
    // Plain texts are a list of texts; one value of another type makes a list of values.
    QStringList plain = texts;
    for (QString &text : plain) {
        if (!text.startsWith(u'@'))
            continue;
        if (!text.startsWith(QLatin1String("@@"))) {
            QVariantList values;
            for (const QString &each : texts)
                values.append(valueFromText(each));
            return values;
        }
        text.remove(0, 1);
    }
    return plain;
}

QString unescapedKey(const QByteArray &key)
{
    QString out;
    int i = 0;
    while (i < key.size()) {
        const char ch = key.at(i);
        if (ch == '\\') {
            out += u'/';
            ++i;
            continue;
        }
        if (ch != '%' || i == key.size() - 1) {
            out += QLatin1Char(ch);
            ++i;
            continue;
        }
        const bool isWide = key.at(i + 1) == 'U';
        const int digits = isWide ? 4 : 2;
        const int first = i + (isWide ? 2 : 1);
        bool ok = first + digits <= key.size();
        // Taken as a number however it is written, a sign included, as QSettings takes it.
        const int code = ok ? key.mid(first, digits).toInt(&ok, 16) : 0;
        if (!ok) {
            out += u'%';
            ++i;
            continue;
        }
        out += QChar(char16_t(code));
        i = first + digits;
    }
    return out;
}

void chopTrailingBlanks(QString &text, int limit)
{
    int end = text.size();
    while (end > limit && (text.at(end - 1) == u' ' || text.at(end - 1) == u'\t'))
        --end;
    text.truncate(end);
}

/// A value, which is a list when it holds a comma outside quotes. What is not escaped is in UTF-8
/// or else in Latin-1.
QVariant unescapedValue(const QByteArray &text, bool isUtf8)
{
    static const QMap<char, char> simpleEscapes{
        {'a', '\a'}, {'b', '\b'}, {'f', '\f'}, {'n', '\n'},  {'r', '\r'},  {'t', '\t'},
        {'v', '\v'}, {'"', '"'},  {'?', '?'},  {'\'', '\''}, {'\\', '\\'},
    };

    QStringList list;
    bool isList = false;
    bool inQuotes = false;
    bool isQuoted = false;
    QString current;
    int chopLimit = 0;
    int i = 0;
    const int end = text.size();
    const auto skipBlanks = [&] {
        while (i < end && (text.at(i) == ' ' || text.at(i) == '\t'))
            ++i;
        chopLimit = current.size();
    };
    // A numbered escape runs for as long as digits of its base follow.
    const auto readNumber = [&](int base, uint value) {
        while (i < end) {
            bool ok = false;
            const uint digit = QByteArray(1, text.at(i)).toUInt(&ok, base);
            if (!ok)
                break;
            value = value * uint(base) + digit;
            ++i;
        }
        current += QChar(char16_t(value));
    };

    skipBlanks();
    while (i < end) {
        const char ch = text.at(i);
        if (ch == '\\') {
            // A backslash can end a value only at the end of the file. It escapes nothing there,
            // but keeps the blanks before it.
            if (++i >= end) {
                chopLimit = current.size();
                break;
            }
            const char escaped = text.at(i++);
            if (simpleEscapes.contains(escaped)) {
                current += QLatin1Char(simpleEscapes.value(escaped));
            } else if (escaped == 'x') {
                if (i < end && isHexDigit(uchar(text.at(i))))
                    readNumber(16, 0);
            } else if (escaped >= '0' && escaped <= '7') {
                readNumber(8, uint(escaped - '0'));
            } else if ((escaped == '\n' || escaped == '\r') && i < end
                       && (text.at(i) == '\n' || text.at(i) == '\r') && text.at(i) != escaped) {
                ++i;
            }
            chopLimit = current.size();
        } else if (ch == '"') {
            ++i;
            isQuoted = true;
            inQuotes = !inQuotes;
            if (!inQuotes)
                skipBlanks();
        } else if (ch == ',' && !inQuotes) {
            if (!isQuoted)
                chopTrailingBlanks(current, chopLimit);
            isList = true;
            list.append(current);
            current.clear();
            isQuoted = false;
            ++i;
            skipBlanks();
        } else {
            int j = i + 1;
            while (j < end && text.at(j) != '\\' && text.at(j) != '"' && text.at(j) != ',')
                ++j;
            // No byte of a character beyond ASCII is one of those that end the run.
            current += isUtf8 ? QString::fromUtf8(text.constData() + i, j - i)
                              : QString::fromLatin1(text.constData() + i, j - i);
            i = j;
        }
    }
    if (!isQuoted)
        chopTrailingBlanks(current, chopLimit);
    if (!isList)
        return valueFromText(current);
    list.append(current);
    return listFromTexts(list);
}

/// A form feed or a vertical tab is no blank: it is part of a key.
bool isBlank(char ch)
{
    return ch == ' ' || ch == '\t' || ch == '\n' || ch == '\r';
}

bool isSpaceOrTab(char ch)
{
    return ch == ' ' || ch == '\t';
}

QByteArray withoutTrailingSpaces(QByteArray text)
{
    while (!text.isEmpty() && isSpaceOrTab(text.back()))
        text.chop(1);
    return text;
}

/// One line of the file: where it begins, how long it is, and where its first "=" outside quotes
/// is (-1 for none). A comment line is skipped; a backslash at the end of a line, or a quote that
/// is still open, carries the line on. Returns false at the end of the text.
bool nextLine(const QByteArray &text, int &position, int &start, int &length, int &equals)
{
    const int end = text.size();
    bool inQuotes = false;
    equals = -1;
    start = position;
    while (start < end && isBlank(text.at(start)))
        ++start;

    int i = start;
    while (i < end) {
        const char ch = text.at(i++);
        if (ch == '=') {
            if (!inQuotes && equals == -1)
                equals = i - 1;
        } else if (ch == '\n' || ch == '\r') {
            if (i == start + 1) {
                ++start;
            } else if (!inQuotes) {
                --i;
                break;
            }
        } else if (ch == '\\') {
            if (i < end) {
                const char next = text.at(i++);
                if (i < end) {
                    const char after = text.at(i);
                    if ((next == '\n' && after == '\r') || (next == '\r' && after == '\n'))
                        ++i;
                }
            }
        } else if (ch == '"') {
            inQuotes = !inQuotes;
        } else if (ch == ';') {
            if (i == start + 1) {
                while (i < end && text.at(i) != '\n' && text.at(i) != '\r')
                    ++i;
                while (i < end && isBlank(text.at(i)))
                    ++i;
                start = i;
            } else if (!inQuotes) {
                --i;
                break;
            }
        }
    }
    position = i;
    length = i - start;
    return length > 0;
}

QString sectionPrefix(const QByteArray &line)
{
    const int close = line.indexOf(']');
    const QByteArray name = line.mid(1, close == -1 ? -1 : close - 1).trimmed();
    if (name.compare(GeneralSection, Qt::CaseInsensitive) == 0)
        return {};
    if (name.compare(EscapedGeneralSection, Qt::CaseInsensitive) == 0)
        return QString::fromLatin1(name.mid(1)) + u'/';
    return unescapedKey(name) + u'/';
}

} // namespace

QByteArray IniCodec::write(const QVariantMap &values)
{
    // Keys without a group go in the section "General", and the rest by their first group.
    QMap<QString, QVariantMap> sections;
    for (auto value = values.cbegin(); value != values.cend(); ++value) {
        const int slash = value.key().indexOf(u'/');
        if (slash == -1)
            sections[{}].insert(value.key(), value.value());
        else
            sections[value.key().left(slash)].insert(value.key().mid(slash + 1), value.value());
    }

    QByteArray out;
    for (auto section = sections.cbegin(); section != sections.cend(); ++section) {
        if (!out.isEmpty())
            out += '\n';
        QByteArray name;
        appendEscapedKey(section.key(), name);
        if (name.isEmpty())
            name = GeneralSection;
        else if (name.compare(GeneralSection, Qt::CaseInsensitive) == 0)
            name = EscapedGeneralSection;
        out += '[' + name + "]\n";
        for (auto value = section->cbegin(); value != section->cend(); ++value) {
            appendEscapedKey(value.key(), out);
            out += '=';
            appendValue(value.value(), out);
            out += '\n';
        }
    }
    return out;
}

QVariantMap IniCodec::read(const QByteArray &text)
{
    // Values that hold one compare by their text, as the file would.
    static const bool isComparable = QMetaType::registerEqualsComparator<UnreadableValue>();
    Q_UNUSED(isComparable)

    // A file that begins with the mark has its values in UTF-8. Its names are read byte by byte
    // all the same, and the mark is part of a key on its own line, as QSettings reads them.
    const bool hasMark = text.startsWith(Utf8Mark);
    const int markEnd = hasMark ? int(qstrlen(Utf8Mark)) : 0;

    // Where one key is named through two sections, as "[a\b] c=" and "[a] b\c=", the section
    // that sorts last has it, as in QSettings, which reads a section once with all of its lines.
    struct Line
    {
        int start = 0;
        int length = 0;
        int equals = -1;
    };
    QMap<QString, QVector<Line>> sections;
    QString prefix;
    int position = markEnd;
    Line line;
    while (nextLine(text, position, line.start, line.length, line.equals)) {
        if (text.at(line.start) == '[')
            prefix = sectionPrefix(text.mid(line.start, line.length));
        else if (line.equals != -1)
            sections[prefix].append(line);
    }

    QVariantMap values;
    for (auto section = sections.cbegin(); section != sections.cend(); ++section) {
        for (const Line &each : section.value()) {
            const bool isOnMarkLine =
                hasMark
                && std::all_of(text.cbegin() + markEnd, text.cbegin() + each.start, isSpaceOrTab);
            const int keyStart = isOnMarkLine ? 0 : each.start;
            const QByteArray key =
                withoutTrailingSpaces(text.mid(keyStart, each.equals - keyStart));
            const QByteArray valueText =
                text.mid(each.equals + 1, each.start + each.length - each.equals - 1);
            QVariant value = unescapedValue(valueText, hasMark);
            if (const QString reason = whyUnreadable(value); !reason.isEmpty())
                value = QVariant::fromValue(UnreadableValue{valueText, reason});
            values.insert(section.key() + unescapedKey(key), value);
        }
    }
    return values;
}
