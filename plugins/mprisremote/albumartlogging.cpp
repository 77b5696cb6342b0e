#include "albumartlogging.h"

Q_LOGGING_CATEGORY(lcAlbumArt, "tethra.plugin.mprisremote.albumartcache")
