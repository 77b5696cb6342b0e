#pragma once

#include <QByteArray>
#include <QMetaType>
#include <QString>
#include <QVariantMap>

/// The text of our INI settings files, in the form that QSettings reads and writes: keys of
/// groups are named "group/key", values keep their types. Keys and values are written in ASCII
/// alone, so that KConfig and an editor read them as well. The values of a file that begins with
/// a UTF-8 byte-order mark are read as UTF-8; written back in ASCII, they read the same to every
/// reader, which they would not in UTF-8 without the mark.
///
/// We write the files ourselves, so that what is in use is exactly what is on disk: QSettings
/// keeps a cache per file that outlives its objects, and a change that it could not write stays
/// in that cache until a later write stores it.
namespace IniCodec {

/// A value that cannot be read safely, such as one whose stream is damaged. It stands in the map
/// for the value, is kept as it was written, and is written back so, so that nothing of it is lost
/// once it can be read.
struct UnreadableValue
{
    /// As it is in the file, after the "=".
    QByteArray text;
    /// Why it cannot be read, in the user's words.
    QString reason;

    bool operator==(const UnreadableValue &other) const { return text == other.text; }
};

QByteArray write(const QVariantMap &values);
/// Lines that are not settings are left out, as QSettings does.
QVariantMap read(const QByteArray &text);

} // namespace IniCodec

Q_DECLARE_METATYPE(IniCodec::UnreadableValue)
