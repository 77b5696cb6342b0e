#pragma once

#include <functional>

class QString;

/// Gives a file a second name only if nothing has that name yet, with no moment in which a file
/// that has just appeared there could be replaced. Where the file system can neither be asked not
/// to replace nor make a second link, as exFAT and FAT through FUSE, the name is first taken with
/// an empty file of our own, which is then replaced. Returns 0, or the error number: EEXIST for a
/// name that is taken, and otherwise the reason of the last way that was tried.
int renameWithoutReplacing(const QString &from, const QString &to);

/// Renames the file to the first free one of the names nameFor(0), nameFor(1) and so on, which it
/// stores in to. Returns 0, or the error number of the first failure other than a taken name.
int renameToFirstFreeName(const QString &from, const std::function<QString(int)> &nameFor,
                          QString &to);
