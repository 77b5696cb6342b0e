#pragma once

#include <QLoggingCategory>

class QDBusPendingCall;

namespace Moorline {

Q_DECLARE_LOGGING_CATEGORY(lcDbusApi)

/// Logs a warning if the call turns out to fail. Does not wait for it.
void checkForDbusError(const QDBusPendingCall &call);

} // namespace Moorline
