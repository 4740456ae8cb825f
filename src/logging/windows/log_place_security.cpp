/*
 * Judges a Windows security descriptor against a trusted set: the built-in administrators, local
 * SYSTEM and the process's own user, rebuilt by Trusted on each call as SIDs held in byte vectors.
 * OwnerIsTrusted compares the owner with that set. OthersMayWrite walks the access list and
 * answers true for any allow entry that grants a write right to an account outside the set plus
 * CREATOR OWNER, and for anything it cannot read or does not know.
 */
#include "logging/windows/log_place_security.h"

#include <windows.h>

#include <vector>

namespace logging {

namespace {

// What lets someone change a folder's files or what it lets others do.
constexpr ACCESS_MASK kWriteRights = FILE_WRITE_DATA | FILE_APPEND_DATA | FILE_WRITE_EA |
                                     FILE_WRITE_ATTRIBUTES | FILE_DELETE_CHILD | DELETE |
                                     WRITE_DAC | WRITE_OWNER | GENERIC_WRITE | GENERIC_ALL;

using Sid = std::vector<BYTE>;

// SECURITY_MAX_SID_SIZE holds any SID. The vector is trimmed to the real length, or left empty on
// failure.
Sid WellKnown(WELL_KNOWN_SID_TYPE type) {
    Sid sid(SECURITY_MAX_SID_SIZE);
    DWORD size = SECURITY_MAX_SID_SIZE;
    if (!CreateWellKnownSid(type, nullptr, sid.data(), &size)) return {};
    sid.resize(size);
    return sid;
}

// The first GetTokenInformation call only reports the size it needs. A zero size or a failed
// second call leaves the SID empty, and the token is closed either way.
Sid ProcessUser() {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return {};
    DWORD size = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<BYTE> user(size);
    Sid sid;
    if (size != 0 && GetTokenInformation(token, TokenUser, user.data(), size, &size)) {
        const PSID found = reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid;
        const BYTE* first = static_cast<const BYTE*>(found);
        sid.assign(first, first + GetLengthSid(found));
    }
    CloseHandle(token);
    return sid;
}

bool IsOneOf(PSID sid, const std::vector<Sid>& accounts) {
    for (const Sid& account : accounts) {
        // Empty entries, from lookups that failed, are skipped so that they never match.
        if (!account.empty() && EqualSid(sid, const_cast<BYTE*>(account.data()))) return true;
    }
    return false;
}

std::vector<Sid> Trusted() {
    return {WellKnown(WinBuiltinAdministratorsSid), WellKnown(WinLocalSystemSid), ProcessUser()};
}

// Entries that a folder passes on may name whoever makes a file there by this stand-in.
std::vector<Sid> TrustedOrCreator() {
    std::vector<Sid> accounts = Trusted();
    accounts.push_back(WellKnown(WinCreatorOwnerSid));
    return accounts;
}

}  // namespace

bool OwnerIsTrusted(const void* descriptor) {
    PSID owner = nullptr;
    BOOL defaulted = FALSE;
    return GetSecurityDescriptorOwner(const_cast<void*>(descriptor), &owner, &defaulted) &&
           owner != nullptr && IsOneOf(owner, Trusted());
}

bool OthersMayWrite(const void* descriptor) {
    BOOL present = FALSE;
    BOOL defaulted = FALSE;
    PACL access = nullptr;
    // A descriptor without an access list, or with a null one, grants everyone full access, so it
    // counts as writable.
    if (!GetSecurityDescriptorDacl(const_cast<void*>(descriptor), &present, &access, &defaulted) ||
        !present || access == nullptr)
        return true;
    const std::vector<Sid> trusted = TrustedOrCreator();
    for (DWORD index = 0; index < access->AceCount; ++index) {
        void* entry = nullptr;
        if (!GetAce(access, index, &entry)) return true;
        const auto* header = static_cast<const ACE_HEADER*>(entry);
        // A denial only takes away.
        if (header->AceType == ACCESS_DENIED_ACE_TYPE) continue;
        if (header->AceType != ACCESS_ALLOWED_ACE_TYPE) return true;
        auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(entry);
        // SidStart is where the SID sits inside the entry, so its address is the SID that is
        // compared.
        if ((allowed->Mask & kWriteRights) != 0 && !IsOneOf(&allowed->SidStart, trusted))
            return true;
    }
    return false;
}

}  // namespace logging
