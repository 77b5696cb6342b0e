#pragma once

#include "ofonotypes.h"

#include <QObject>

/// Mirrors the properties of one of oFono's voice calls. Its plugin keeps it until oFono removes
/// the call.
class TelephonyCall : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString state READ state NOTIFY stateChanged)

public:
    TelephonyCall(const QString &path, QVariantMap properties, QObject *parent);

    QString path() const;
    QString state() const;
    /// The other party's number, if oFono knows it.
    QString lineIdentification() const;

Q_SIGNALS:
    void disconnectReason(const QString &reason);
    void stateChanged();

private:
    void onPropertyChanged(const QString &name, const QDBusVariant &value);

    Moorline::Ofono::VoiceCall *const m_proxy;
    QVariantMap m_properties;
};
