#pragma once

#include <QString>

namespace Platform {

/// Where a fixed file of the phone is found here: its own path, below $MOORLINE_PLATFORM_ROOT when
/// that is set.
QString filePath(const QString &pathOnPhone);

} // namespace Platform
