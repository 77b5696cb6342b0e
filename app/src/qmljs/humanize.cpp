/*
 * Divides a size by 1024 until it is below one step or the suffixes run out, then prints it with
 * the suffix reached.
 */
#include "humanize.h"

#include <array>
#include <cmath>

namespace QmlJs {

namespace {

constexpr std::array UnitSuffixes{" B", " kB", " MB", " GB", " TB"};
constexpr double UnitStep = 1024;

} // namespace

QString formatByteSize(qint64 bytes)
{
    auto size = static_cast<double>(bytes);
    std::size_t unit = 0;
    // The magnitude is compared, so negative sizes scale too. 1048576 takes two steps to "1.00
    // MB"; 2048 TB stays "2048.00 TB", as no suffix follows.
    while (std::abs(size) >= UnitStep && unit + 1 < UnitSuffixes.size()) {
        size /= UnitStep;
        ++unit;
    }
    return QString::number(size, 'f', unit == 0 ? 0 : 2) + QLatin1String(UnitSuffixes.at(unit));
}

QString Humanize::bytes(qlonglong bytes) const
{
    return formatByteSize(bytes);
}

} // namespace QmlJs
