#pragma once

#include <QString>
#include <QStringList>
#include <QVariant>

/// The text of one value in our INI settings files, as IniCodec has it before it escapes it and
/// after it has undone the escapes: a text as it is, and a value of any other type in the form
/// that QSettings gives it, such as "@ByteArray(…)" or "@Size(2 3)". IniCodec alone uses it.
namespace IniValue {

/// What a value that is not valid is written as, and also an empty list, which reads back so.
constexpr char InvalidText[] = "@Invalid()";

/// A text that begins with "@" has another put before it, so that it reads back as a text.
QString toText(const QVariant &value);
/// A value whose stream cannot be read safely comes back as an IniCodec::UnreadableValue with the
/// reason, and without its text, which only the codec has.
QVariant fromText(const QString &text);
/// The elements of a list, whose texts are a list of texts unless one of them is of another type.
QVariant fromTexts(const QStringList &texts);

} // namespace IniValue
