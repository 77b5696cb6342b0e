#include "announcedname.h"

#include "protocol.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTextBoundaryFinder>

#include <algorithm>
#include <vector>

namespace AnnouncedName {

qsizetype encodedSize(const QString &name)
{
    // Written by the same JSON writer as the packet, so that escapes count as they are sent. The
    // array adds its brackets and the quotation marks around the text.
    constexpr qsizetype Enclosing = 4;
    return QJsonDocument(QJsonArray{name}).toJson(QJsonDocument::Compact).size() - Enclosing;
}

bool fits(const QString &name)
{
    // A UTF-16 unit never takes less than one byte, and the text's own encoding is not needed
    // for a name that is far too long.
    return name.size() <= Protocol::MaxNameSize && encodedSize(name) <= Protocol::MaxNameSize;
}

QString fitted(const QString &name)
{
    if (fits(name))
        return name;

    std::vector<qsizetype> boundaries;
    QTextBoundaryFinder characters(QTextBoundaryFinder::Grapheme, name);
    for (qsizetype end = characters.toNextBoundary();
         end > 0 && end <= qsizetype(Protocol::MaxNameSize); end = characters.toNextBoundary()) {
        boundaries.push_back(end);
    }

    // The sizes of the beginnings grow with their length, so the longest that fits is found by
    // halving, in a few serialisations even for a name of megabytes.
    const auto firstTooLong =
        std::partition_point(boundaries.cbegin(), boundaries.cend(),
                             [&name](qsizetype end) { return fits(name.left(int(end))); });
    return firstTooLong == boundaries.cbegin() ? QString()
                                               : name.left(int(*std::prev(firstTooLong)));
}

qsizetype characterCount(const QString &text)
{
    qsizetype count = 0;
    QTextBoundaryFinder characters(QTextBoundaryFinder::Grapheme, text);
    while (characters.toNextBoundary() > 0)
        ++count;
    return count;
}

} // namespace AnnouncedName
