#pragma once

// What the setup's exit status tells a deployment script, for an installation and for --uninstall
// alike.
namespace ui::exit_status {
// Installed; for --uninstall, removed, or nothing of the side was installed.
inline constexpr int Succeeded = 0;
// The run or the removal failed, or the setup could not start (not root, say).
inline constexpr int Failed = 1;
inline constexpr int LicenseDeclined = 2;
// --uninstall's question was not answered with yes; nothing was removed.
inline constexpr int RemovalDeclined = 2;
inline constexpr int AlreadyRunning = 3;
// An unknown option or options that do not go together; nothing was done.
inline constexpr int UsageError = 4;
// A cancel (Cancel, Ctrl-C, SIGTERM, SIGHUP) stopped the run or the removal, or a wait for
// another setup to finish, and what it had begun was rolled back.
inline constexpr int Cancelled = 5;

// The status of a run or removal that went as far as it could: a cancel that stopped it is told
// apart from a failure, since a script retries the one and reports the other.
constexpr int OfRun(bool succeeded, bool cancelled) {
    if (succeeded) return Succeeded;
    return cancelled ? Cancelled : Failed;
}
}  // namespace ui::exit_status
