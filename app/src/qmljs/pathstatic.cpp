/*
 * Gives QML the folder part of a path from its text alone: "/a/b.txt" gives "/a".
 */
#include "pathstatic.h"

#include <QFileInfo>

namespace QmlJs {

QString PathStatic::dirname(const QString &path) const
{
    return QFileInfo(path).path();
}

} // namespace QmlJs
