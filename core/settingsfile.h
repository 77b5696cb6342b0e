#pragma once

#include <QString>

#include <functional>
#include <memory>

class KConfig;
class QDBusContext;
class QSettings;

/// What became of a change to a settings file.
struct StoreResult
{
    /// What the user was told; empty when the change was stored.
    QString failure;

    explicit operator bool() const { return failure.isEmpty(); }
};

/// Answers the call of the bus that asked for the change with its failure, if a call did.
void replyIfFailed(const QDBusContext &call, const StoreResult &result);

/// One of our INI settings files, whose changes are stored whole or not at all, and never in
/// silence: when one cannot be stored, the user is told what was not saved and why, and the file
/// on disk stays as it was. A change that the file has no room for is not made at all.
///
/// Changes are not left to the settings library alone, for on a disk that is nearly full it can
/// replace a file with the part that fit and report success; and once a write has failed it
/// reports every later one as failed too.
class SettingsFile
{
public:
    explicit SettingsFile(const QString &path);
    ~SettingsFile();
    Q_DISABLE_COPY_MOVE(SettingsFile)

    /// For reading. Changes go through change().
    QSettings *operator->() const { return m_settings.get(); }
    QSettings &operator*() const { return *m_settings; }

    /// Makes the change and writes it at once. What names the setting for the user, such as "the
    /// device name".
    StoreResult change(const QString &what, const std::function<void(QSettings &)> &change);

private:
    std::unique_ptr<QSettings> m_settings;
};

/// The same for a file that KConfig keeps, which is opened for this change alone: a KConfig
/// whose sync has failed must never sync again, since it still holds its own lock, and would wait
/// for itself for good.
StoreResult changeKConfigFile(const QString &path, const QString &what,
                              const std::function<void(KConfig &)> &change);
