#pragma once

#include <QByteArray>
#include <QDataStream>
#include <QString>
#include <QVariant>

/// The values that QSettings keeps in Qt's data-stream form, "@Variant(…)" and "@DateTime(…)".
/// Qt reads such a stream on trust: a damaged count makes it allocate without bound, and a time
/// zone that this system does not know makes the value crash whoever writes or compares it. Here
/// a stream is read only as far as it is sound, and anything else is refused with the reason.
namespace StreamedValue {

QByteArray write(const QVariant &value, QDataStream::Version version);

/// The value, or an invalid one with the reason in the user's words.
QVariant read(const QByteArray &stream, QDataStream::Version version, QString &reason);

} // namespace StreamedValue
