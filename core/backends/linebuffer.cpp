/*
 * Gathers pieces of a stream until a newline completes a line, then queues it.
 */
#include "linebuffer.h"

#include <utility>

void LineBuffer::append(const QByteArray &bytes)
{
    int start = 0;
    for (int end = bytes.indexOf('\n'); end >= 0; end = bytes.indexOf('\n', start)) {
        m_unfinishedLine.append(bytes.constData() + start, end + 1 - start);
        start = end + 1;

        const QByteArray line = std::exchange(m_unfinishedLine, {});
        // A lone newline has size 1, so "a\n\nb" queues "a\n", and "b" waits for more.
        if (line.size() > 1) {
            m_lines.enqueue(line);
            m_sizeOfLines += line.size();
        }
    }
    m_unfinishedLine.append(bytes.constData() + start, bytes.size() - start);
}

// Call it only while hasLines() is true, since head() needs an entry.
QByteArray LineBuffer::takeLine()
{
    m_sizeOfLines -= m_lines.head().size();
    return m_lines.dequeue();
}
