#pragma once

#include <QtGlobal>

namespace Moorline {

/// The most that one image from elsewhere may take, be it a notification's icon or a player's
/// album art. Far beyond any icon or cover, it bounds the memory and the disk that one can cost.
constexpr qint64 MaxImageFileSize = 16 * 1024 * 1024;

} // namespace Moorline
