#pragma once

#include "linebuffer.h"

#include <QObject>

class QIODevice;

/// Reads the lines of an I/O device, which it does not own.
class DeviceLineReader : public QObject
{
    Q_OBJECT

public:
    explicit DeviceLineReader(QIODevice *device, QObject *parent = nullptr);

    bool hasLines() const { return m_buffer.hasLines(); }
    QByteArray takeLine() { return m_buffer.takeLine(); }
    qint64 bufferedBytes() const { return m_buffer.size(); }

Q_SIGNALS:
    void readyRead();
    void disconnected();

private Q_SLOTS:
    void dataReceived();

private:
    QIODevice *const m_device;
    LineBuffer m_buffer;
};
