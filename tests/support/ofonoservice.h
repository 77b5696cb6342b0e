#pragma once

#include "systemservice.h"

/// Stands for "org.ofono". A call's path is that of its modem and one more element. Every change is
/// announced; sync() before changing something new gives Moorline the time to listen to it.
class OfonoService : public SystemService
{
    Q_OBJECT

public:
    explicit OfonoService(Machine &machine);

    void addModem(const QString &path);
    void removeModem(const QString &path);
    void addCall(const QString &path, const QVariantMap &properties);
    void setCallProperty(const QString &path, const QString &name, const QVariant &value);
    void removeCall(const QString &path);

private:
    /// The properties of modems or calls, by path.
    using Objects = QMap<QString, QVariantMap>;

    QVariant answer(const QDBusMessage &call) override;
    static QVariant listing(const Objects &objects);

    Objects m_modems;
    QMap<QString, Objects> m_callsByModem;
};
