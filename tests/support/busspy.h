#pragma once

#include "busobject.h"

/// Records the arguments of a signal on a bus, as QSignalSpy does within a process.
class BusSpy : public QObject, public QList<QVariantList>
{
    Q_OBJECT

public:
    BusSpy(const BusObject &object, const QString &signal);

    /// Waits for the oldest emission that has not been taken. Fails the test if none comes.
    QVariantList next();

private Q_SLOTS:
    void record(const QDBusMessage &message);

private:
    const QString m_signal;
};
