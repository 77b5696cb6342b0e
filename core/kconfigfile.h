#pragma once

#include "settingsfile.h"

#include <functional>

class KConfig;

/// A change to a file that KConfig keeps, as SettingsFile::change() is to one of ours, which is
/// opened for this change alone: a KConfig whose sync has failed must never sync again, since it
/// still holds its own lock, and would wait for itself for good. Here the library writes the file,
/// so it is checked afterwards, and the file that was there before is put back when the sync
/// failed or the new one is not what was meant.
/// Why the library must not be given the file to read, in the user's words: it is there, and not
/// a regular file that can be read without waiting and holds no more than switches ever do. The
/// library would wait for good on a fifo, and read a device without end. Empty when it may.
QString whyNotForKConfig(const QString &path);

StoreResult changeKConfigFile(const QString &path, const QString &what,
                              const std::function<void(KConfig &)> &change);
