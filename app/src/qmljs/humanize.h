#pragma once

#include <QObject>

namespace QmlJs {

/// Such as "1023 B" or "1.50 kB", in steps of 1024.
QString formatByteSize(qint64 bytes);

/// The singleton "Humanize", which words numbers for people. It belongs to the QML engine.
class Humanize : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;

    Q_INVOKABLE QString bytes(qlonglong bytes) const;
};

} // namespace QmlJs
