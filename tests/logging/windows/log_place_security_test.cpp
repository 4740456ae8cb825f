#include "logging/windows/log_place_security.h"

#include <windows.h>

#include <sddl.h>

#include <string>

#include <gtest/gtest.h>

namespace {

using logging::OthersMayWrite;
using logging::OwnerIsTrusted;

// Wine keeps no access lists of files of its own, so the judgement is tested on descriptors.
struct SecurityCase {
    const char* name;
    const wchar_t* sddl;
    bool ownerTrusted;
    bool othersMayWrite;
    friend std::ostream& operator<<(std::ostream& out, const SecurityCase& row) {
        return out << row.name;
    }
};

class LogPlaceSecurity : public ::testing::TestWithParam<SecurityCase> {};

TEST_P(LogPlaceSecurity, JudgesOwnerAndWhoMayWrite) {
    const SecurityCase& row = GetParam();
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(row.sddl, SDDL_REVISION_1,
                                                                     &descriptor, nullptr));

    EXPECT_EQ(OwnerIsTrusted(descriptor), row.ownerTrusted);
    EXPECT_EQ(OthersMayWrite(descriptor), row.othersMayWrite);
    LocalFree(descriptor);
}

INSTANTIATE_TEST_SUITE_P(
    Descriptors, LogPlaceSecurity,
    ::testing::Values(
        SecurityCase{"Private", L"O:BAD:P(A;OICI;FA;;;BA)(A;OICI;FA;;;SY)", true, false},
        SecurityCase{"OwnedBySystem", L"O:SYD:P(A;OICI;FA;;;SY)", true, false},
        SecurityCase{"OwnedByUsers", L"O:BUD:P(A;OICI;FA;;;BA)", false, false},
        SecurityCase{"NoOwner", L"D:P(A;OICI;FA;;;BA)", false, false},
        SecurityCase{"UsersMayRead", L"O:BAD:P(A;OICI;FA;;;BA)(A;OICI;FRFX;;;BU)", true, false},
        SecurityCase{"UsersMayChange", L"O:BAD:P(A;OICI;FA;;;BA)(A;OICI;0x1301bf;;;BU)", true,
                     true},
        // Nothing on the folder itself, but on every file made in it later.
        SecurityCase{"UsersMayWriteNewFiles", L"O:BAD:(A;OICI;FA;;;BA)(A;OIIO;FW;;;BU)", true,
                     true},
        SecurityCase{"EveryoneMayAddFolders", L"O:BAD:(A;;FA;;;BA)(A;;0x4;;;WD)", true, true},
        SecurityCase{"UsersMayDeleteFiles", L"O:BAD:(A;;0x40;;;BU)", true, true},
        SecurityCase{"UsersMayChangeTheAccessList", L"O:BAD:(A;;WD;;;BU)", true, true},
        SecurityCase{"UsersMayTakeIt", L"O:BAD:(A;;WO;;;BU)", true, true},
        SecurityCase{"UsersGenericWrite", L"O:BAD:(A;OICIIO;GW;;;BU)", true, true},
        SecurityCase{"UsersDenied", L"O:BAD:P(D;OICI;FA;;;BU)(A;OICI;FA;;;BA)", true, false},
        // The one who makes a file in the folder: the setup itself.
        SecurityCase{"CreatorOwner", L"O:BAD:P(A;OICIIO;FA;;;CO)(A;;FA;;;BA)", true, false},
        SecurityCase{"EmptyAccessList", L"O:BAD:P", true, false}),
    [](const auto& row) { return std::string(row.param.name); });

// What SDDL as Wine reads it cannot say is made by hand: no access list at all (Wine reads
// NO_ACCESS_CONTROL as an empty one) and an entry of a kind not judged here (a callback entry).
class HandMadeDescriptor {
public:
    HandMadeDescriptor() {
        InitializeSecurityDescriptor(&m_descriptor, SECURITY_DESCRIPTOR_REVISION);
        DWORD size = SECURITY_MAX_SID_SIZE;
        EXPECT_TRUE(CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, m_owner, &size));
        SetSecurityDescriptorOwner(&m_descriptor, m_owner, FALSE);
    }

    PSECURITY_DESCRIPTOR WithoutAccessList() {
        SetSecurityDescriptorDacl(&m_descriptor, TRUE, nullptr, FALSE);
        return &m_descriptor;
    }

    // One entry that lets Users read only, of the given kind.
    PSECURITY_DESCRIPTOR WithEntryOfKind(BYTE kind) {
        auto* list = reinterpret_cast<PACL>(m_list);
        EXPECT_TRUE(InitializeAcl(list, sizeof m_list, ACL_REVISION));
        BYTE users[SECURITY_MAX_SID_SIZE];
        DWORD size = SECURITY_MAX_SID_SIZE;
        EXPECT_TRUE(CreateWellKnownSid(WinBuiltinUsersSid, nullptr, users, &size));
        EXPECT_TRUE(AddAccessAllowedAce(list, ACL_REVISION, FILE_GENERIC_READ, users));
        void* entry = nullptr;
        EXPECT_TRUE(GetAce(list, 0, &entry));
        static_cast<ACE_HEADER*>(entry)->AceType = kind;
        SetSecurityDescriptorDacl(&m_descriptor, TRUE, list, FALSE);
        return &m_descriptor;
    }

private:
    SECURITY_DESCRIPTOR m_descriptor{};
    BYTE m_owner[SECURITY_MAX_SID_SIZE] = {};
    alignas(DWORD) BYTE m_list[256] = {};
};

TEST(LogPlaceSecurityByHand, NoAccessListAtAllLetsEveryoneWrite) {
    HandMadeDescriptor descriptor;
    EXPECT_TRUE(OthersMayWrite(descriptor.WithoutAccessList()));
}

TEST(LogPlaceSecurityByHand, AnEntryOfAKindNotJudgedCountsAsLettingOthersWrite) {
    HandMadeDescriptor allowed;
    HandMadeDescriptor callback;
    EXPECT_FALSE(OthersMayWrite(allowed.WithEntryOfKind(ACCESS_ALLOWED_ACE_TYPE)));
    EXPECT_TRUE(OthersMayWrite(callback.WithEntryOfKind(ACCESS_ALLOWED_CALLBACK_ACE_TYPE)));
}

}  // namespace
