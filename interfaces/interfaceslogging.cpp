#include "interfaceslogging.h"

Q_LOGGING_CATEGORY(interfacesLogCategory, "tethra.interfaces", QtWarningMsg)
