#include "inicodec.h"

#include "inivalue.h"

#include <QMap>
#include <QStringList>
#include <QVector>

#include <algorithm>

namespace {

constexpr char GeneralSection[] = "General";
/// A section of keys of a group that is itself named "General".
constexpr char EscapedGeneralSection[] = "%General";
constexpr char Utf8Mark[] = "\xef\xbb\xbf";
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

using IniCodec::UnreadableValue;

bool isUnreadable(const QVariant &value)
{
    return value.userType() == qMetaTypeId<UnreadableValue>();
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
        appendEscapedString(IniValue::toText(value), out);
        return;
    }
    const QVariantList elements = value.toList();
    // An empty list reads back as an invalid value, whose list is empty.
    if (elements.isEmpty())
        out += IniValue::InvalidText;
    for (int i = 0; i < elements.size(); ++i) {
        if (i != 0)
            out += ", ";
        appendEscapedString(IniValue::toText(elements.at(i)), out);
    }
}

// Reading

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
        return IniValue::fromText(current);
    list.append(current);
    return IniValue::fromTexts(list);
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
