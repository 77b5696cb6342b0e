#include "platformfiles.h"

QString Platform::filePath(const QString &pathOnPhone)
{
    return qEnvironmentVariable("MOORLINE_PLATFORM_ROOT") + pathOnPhone;
}
