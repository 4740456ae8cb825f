#pragma once

namespace logging {

// Who may change where the log goes, judged from the security Windows keeps for a file, a folder
// or a link (a SECURITY_DESCRIPTOR with its owner and access list, as GetSecurityInfo gives it).
// The trusted stand where root stands on Linux: the administrators, SYSTEM, and the user the
// setup runs as.

// Whether the owner is one of the trusted.
bool OwnerIsTrusted(const void* descriptor);

// Whether anyone but the trusted may write in a folder, change it or what it lets others do, or
// write a file made there later. No access list at all lets everyone; an entry of a kind not known
// here counts as letting them.
bool OthersMayWrite(const void* descriptor);

}  // namespace logging
