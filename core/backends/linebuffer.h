#pragma once

#include <QByteArray>
#include <QQueue>

/// Cuts a stream of bytes into lines, each with its newline, and leaves out the empty ones.
///
/// Every byte is looked at once. QIODevice::canReadLine() searches an unfinished line anew whenever
/// a piece of it arrives, which takes minutes for a line of some tens of megabytes.
class LineBuffer
{
public:
    void append(const QByteArray &bytes);

    bool hasLines() const { return !m_lines.isEmpty(); }
    QByteArray takeLine();

    /// The bytes held, in waiting lines and in the unfinished one.
    qint64 size() const { return m_sizeOfLines + m_unfinishedLine.size(); }

private:
    QQueue<QByteArray> m_lines;
    qint64 m_sizeOfLines = 0;
    QByteArray m_unfinishedLine;
};
