/*
 * Defines the core's logging category, which by default drops anything below a warning.
 */
#include "corelogging.h"

Q_LOGGING_CATEGORY(coreLoggingCategory, "tethra.core", QtWarningMsg)
