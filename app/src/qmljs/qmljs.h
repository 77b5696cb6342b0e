#pragma once

namespace QmlJs {

/// Makes the general helpers of this namespace available as the module "Moorline.Qml".
void registerTypes();

} // namespace QmlJs
