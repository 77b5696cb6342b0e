#include "trusteddevices.h"

#include "daemon.h"
#include "tethraconfig.h"

#include <KLocalizedString>

#include <algorithm>

namespace {

QString keyOf(const QString &deviceId, const QString &key)
{
    return deviceId + u'/' + key;
}

} // namespace

TrustedDevices::TrustedDevices(const QString &path)
    : m_file(path)
{
}

QStringList TrustedDevices::ids() const
{
    QStringList ids = m_file->childGroups();
    ids.erase(
        std::remove_if(ids.begin(), ids.end(), [this](const QString &id) { return hasEnded(id); }),
        ids.end());
    return ids;
}

QString TrustedDevices::value(const QString &deviceId, const QString &key,
                              const QString &defaultValue) const
{
    return m_file->value(keyOf(deviceId, key), defaultValue).toString();
}

StoreResult TrustedDevices::setValue(const QString &deviceId, const QString &name,
                                     const QString &key, const QString &value)
{
    return change(i18n("what is known of %1", name),
                  [&](SettingsValues &trusted) { trusted.setValue(keyOf(deviceId, key), value); });
}

StoreResult TrustedDevices::store(const QString &deviceId, const QString &name, const QString &type,
                                  const QString &certificatePem)
{
    // The settings file is replaced as a whole on every write, so a kill leaves all of the new
    // group or none of it. What an earlier, broken pairing left there goes with the old group.
    return change(i18n("the pairing with %1", name), [&](SettingsValues &trusted) {
        trusted.remove(deviceId);
        trusted.setValue(keyOf(deviceId, TethraConfig::TrustedNameKey), name);
        trusted.setValue(keyOf(deviceId, TethraConfig::TrustedTypeKey), type);
        trusted.setValue(keyOf(deviceId, TethraConfig::TrustedCertificateKey), certificatePem);
    });
}

StoreResult TrustedDevices::forget(const QString &deviceId, const QString &name)
{
    // Every packet of a stranger ends up here, and must not cost a visit to the disk. The group of
    // a broken pairing goes too, though it does not count as trusted.
    if (deviceId.isEmpty() || hasEnded(deviceId) || !m_file->childGroups().contains(deviceId))
        return {};

    // Ended at once, whatever becomes of the store: the device has been told, or has said so
    // itself.
    m_unstoredEnds.insert(deviceId);
    StoreResult forgotten =
        change(i18n("the end of the pairing with %1", name), [](SettingsValues &) {});
    if (!forgotten) {
        Daemon::instance()->reportError(
            i18n("Tethra"),
            i18n("%1 is no longer paired, but this could not be saved. %1 will show as paired "
                 "again after a restart, unless the app can save it before: it tries again with "
                 "each change to the pairings, and when it quits.",
                 name));
    }
    return forgotten;
}

StoreResult TrustedDevices::storeUnstoredEnds()
{
    if (m_unstoredEnds.isEmpty())
        return {};
    return change(i18n("the end of the pairings"), [](SettingsValues &) {});
}

/// Every store of the file takes the pairings whose end could not be stored yet with it.
StoreResult TrustedDevices::change(const QString &what,
                                   const std::function<void(SettingsValues &)> &change)
{
    const QSet<QString> ended = m_unstoredEnds;
    StoreResult stored = m_file.change(what, [&](SettingsValues &trusted) {
        for (const QString &id : ended)
            trusted.remove(id);
        change(trusted);
    });
    if (stored)
        m_unstoredEnds -= ended;
    return stored;
}
