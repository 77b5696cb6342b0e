/*
 * Builds the value from a QUrl, or from text.
 */
#include "url.h"

#include <utility>

namespace QmlJs {

Url::Url(QUrl url)
    : m_url(std::move(url))
{
}

// Tolerant parsing mends common slips, such as a space that was not percent-encoded.
Url::Url(const QString &text)
    : m_url(text, QUrl::TolerantMode)
{
}

} // namespace QmlJs
