/*
 * Declares the logging category that the interface's sources share; uilogging.cpp defines it once.
 */
#pragma once

#include <QLoggingCategory>

namespace Moorline {

Q_DECLARE_LOGGING_CATEGORY(lcUi)

} // namespace Moorline
