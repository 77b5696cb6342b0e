#include "sendnotificationslogging.h"

Q_LOGGING_CATEGORY(lcSendNotifications, "Moorline.SendNotifications")
