#pragma once

#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <functional>
#include <memory>

class QDBusContext;

/// What became of a change to a settings file.
struct StoreResult
{
    /// What the user was told; empty when the change was stored.
    QString failure;

    explicit operator bool() const { return failure.isEmpty(); }
};

/// Tells the user that what the change was meant to store was not saved, and why: an empty reason
/// says that the file could not be written. Returns what the user was told.
StoreResult failToStore(const QString &path, const QString &what, QString reason);

/// Answers the call of the bus that asked for the change with its failure, if a call did.
void replyIfFailed(const QDBusContext &call, const StoreResult &result);

/// The settings of one file, named as QSettings names them: "group/key", and an array as its
/// "size" and its elements "1/value", "2/value" and so on.
class SettingsValues
{
public:
    QVariant value(const QString &key, const QVariant &defaultValue = {}) const;
    void setValue(const QString &key, const QVariant &value);
    /// The key, and every key of the group of that name.
    void remove(const QString &key);
    /// The groups at the top.
    QStringList childGroups() const;

    /// The elements' values under the element key, in order.
    QVariantList array(const QString &key, const QString &elementKey) const;
    /// Takes the place of the whole array.
    void setArray(const QString &key, const QString &elementKey, const QVariantList &elements);

    const QVariantMap &all() const { return m_values; }
    bool operator==(const SettingsValues &other) const { return m_values == other.m_values; }

private:
    friend class SettingsFile;
    QVariantMap m_values;
};

/// One of our INI settings files. What it holds in memory is what is on disk: a change is stored
/// whole, and checked on disk, before it is taken, or else it is not taken at all and the user is
/// told what was not saved and why. Every holder of the same file in this process shares what it
/// holds, so that none of them can keep what another could not store.
///
/// A file that is there but cannot be read is never written, so that nothing in it is lost once
/// it can be read again; it reads as empty meanwhile.
class SettingsFile
{
public:
    explicit SettingsFile(const QString &path);
    ~SettingsFile();
    Q_DISABLE_COPY_MOVE(SettingsFile)

    QString path() const;
    /// Why the file cannot be read; empty when it can, or when it is not there.
    QString readError() const;
    /// Whether it has been read in this run, or found not there, so that what it holds is what the
    /// file held then, whether or not it can be read now.
    bool hasBeenRead() const;

    /// As read at the start or at the last refresh(), with the changes made since.
    const SettingsValues *operator->() const;
    const SettingsValues &operator*() const { return *operator->(); }
    /// Reads the file again when another program has changed it.
    void refresh();

    /// Makes the change to what the file holds now, and stores it. What names the setting for the
    /// user, such as "the device name". A change that changes nothing stores nothing.
    StoreResult change(const QString &what, const std::function<void(SettingsValues &)> &change);

private:
    struct Store;
    std::shared_ptr<Store> m_store;
};

/// The file of the application's own settings, which QSettings() opens too.
QString applicationSettingsPath();
