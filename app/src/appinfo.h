#pragma once

namespace Moorline::AppInfo {

constexpr char PackageName[] = "harbour-moorline";
constexpr char DisplayName[] = "Moorline";

/// Whoever owns this name on the session bus is the running instance.
constexpr char ServiceName[] = "org.harbour.Moorline";
constexpr char UiPath[] = "/org/harbour/Moorline/UI";
constexpr char UiInterface[] = "org.harbour.Moorline.UI";

constexpr char SystemdServiceFile[] = "/usr/share/harbour-moorline/harbour-moorline.service";

} // namespace Moorline::AppInfo
