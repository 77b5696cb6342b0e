#pragma once

#include "settingsfile.h"

#include <functional>

class KConfig;

/// A change to a file that KConfig keeps, as SettingsFile::change() is to one of ours, which is
/// opened for this change alone: a KConfig whose sync has failed must never sync again, since it
/// still holds its own lock, and would wait for itself for good. Here the library writes the file,
/// so it is checked afterwards, and the file that was there before is put back when the sync
/// failed or the new one is not what was meant.
StoreResult changeKConfigFile(const QString &path, const QString &what,
                              const std::function<void(KConfig &)> &change);
