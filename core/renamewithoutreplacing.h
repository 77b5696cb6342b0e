#pragma once

class QString;

/// Gives a file a second name only if nothing has that name yet, with no moment in which a file
/// that has just appeared there could be replaced. Returns 0, or the error number: EEXIST for a
/// name that is taken.
int renameWithoutReplacing(const QString &from, const QString &to);
