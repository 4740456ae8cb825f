#pragma once

// What the setup's exit status tells a deployment script, for an installation and for --uninstall
// alike.
namespace ui::exit_status {
// Installed; for --uninstall, removed, or nothing of the side was installed.
inline constexpr int Succeeded = 0;
// The run or the removal failed or was cancelled, or the setup could not start (not root, say).
inline constexpr int Failed = 1;
inline constexpr int LicenseDeclined = 2;
// --uninstall's question was not answered with yes; nothing was removed.
inline constexpr int RemovalDeclined = 2;
inline constexpr int AlreadyRunning = 3;
// An unknown option or options that do not go together; nothing was done.
inline constexpr int UsageError = 4;
inline constexpr int Cancelled = 5;
}  // namespace ui::exit_status
