#pragma once

#include "settingsfile.h"

#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>

/// The file of the pairings: a group for each paired device, with its name, its type and the
/// certificate that it presented at pairing. Whether that certificate is sound is for the caller to
/// judge; here a group counts as long as it is in the file and has not ended in this run.
class TrustedDevices
{
public:
    explicit TrustedDevices(const QString &path);
    Q_DISABLE_COPY_MOVE(TrustedDevices)

    const SettingsFile &file() const { return m_file; }
    /// Those of the groups in the file that have not ended, sound or not.
    QStringList ids() const;
    /// Whether the pairing has ended in this run, though the file may still hold it.
    bool hasEnded(const QString &deviceId) const { return m_unstoredEnds.contains(deviceId); }
    QString value(const QString &deviceId, const QString &key,
                  const QString &defaultValue = {}) const;

    /// What names the device for the user, should the change not be stored.
    StoreResult setValue(const QString &deviceId, const QString &name, const QString &key,
                         const QString &value);
    /// Stores a pairing whole, in one write, in place of whatever an earlier one left.
    StoreResult store(const QString &deviceId, const QString &name, const QString &type,
                      const QString &certificatePem);
    /// The pairing ends at once, for the rest of the run, even when this cannot be stored. The
    /// user is then told, and each later store of the pairings tries again.
    StoreResult forget(const QString &deviceId, const QString &name);
    /// The ends of pairings that could not be stored yet.
    StoreResult storeUnstoredEnds();

private:
    StoreResult change(const QString &what, const std::function<void(SettingsValues &)> &change);

    SettingsFile m_file;
    /// Pairings that were ended in this run, but are still in the file, since their removal
    /// could not be stored. They count as ended all the same, and go with the next store.
    QSet<QString> m_unstoredEnds;
};
