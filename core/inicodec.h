#pragma once

#include <QByteArray>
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

QByteArray write(const QVariantMap &values);
/// Lines that are not settings are left out, as QSettings does.
QVariantMap read(const QByteArray &text);

} // namespace IniCodec
