#include "uilogging.h"

namespace Moorline {

Q_LOGGING_CATEGORY(lcUi, "moorline.ui")

} // namespace Moorline
