#pragma once

namespace Moorline {

/// Makes the four modules that the QML interface imports. Must precede the window.
void registerQmlTypes();

} // namespace Moorline
