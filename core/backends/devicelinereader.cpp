/*
 * Collects what the device delivers and emits readyRead() when at least one whole line is
 * buffered.
 */
#include "devicelinereader.h"

#include <QIODevice>

DeviceLineReader::DeviceLineReader(QIODevice *device, QObject *parent)
    : QObject(parent)
    , m_device(device)
{
    connect(device, &QIODevice::readyRead, this, &DeviceLineReader::dataReceived);
    connect(device, &QIODevice::aboutToClose, this, &DeviceLineReader::disconnected);
}

void DeviceLineReader::dataReceived()
{
    m_buffer.append(m_device->readAll());
    // An unfinished line waits for more data. One signal can stand for several lines, so the
    // receiver has to take lines until hasLines() is false.
    if (hasLines())
        Q_EMIT readyRead();
}
