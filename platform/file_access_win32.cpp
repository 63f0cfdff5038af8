// Who may use a file on Windows: its attributes, its owner, group and access list (and
// no integrity label or alternate data stream of its own), given to a new file made to
// replace a held one.

#include "platform/files.h"

#include "platform/windows_api.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace plat::files {

namespace {

// Attributes a new file can be given exactly; a file with any other (compressed,
// encrypted, sparse, offline, a cloud placeholder, or read-only, which a file held for
// writing only is when it was made so meanwhile) is rewritten in place.
constexpr DWORD kReproducibleAttributes = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE
                                          | FILE_ATTRIBUTE_NORMAL | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;

// What decides who may use a file; the integrity label is looked at separately.
constexpr SECURITY_INFORMATION kAccessSecurity =
    OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION;

HANDLE AsHandle(Handle stored)
{
    return reinterpret_cast<HANDLE>(stored);
}

// ---- security descriptors

bool ReadSecurity(HANDLE file, SECURITY_INFORMATION what, std::vector<BYTE>& descriptor)
{
    DWORD needed = 0;
    for (int attempt = 0; attempt < 4; ++attempt) {
        descriptor.resize(std::max<DWORD>(needed, 256));
        if (::GetKernelObjectSecurity(file, what, descriptor.data(), static_cast<DWORD>(descriptor.size()), &needed))
            return true;
        if (::GetLastError() != ERROR_INSUFFICIENT_BUFFER)
            return false;
    }
    return false;
}

bool SameSid(PSID a, PSID b)
{
    return (a == nullptr && b == nullptr) || (a && b && ::EqualSid(a, b));
}

bool SameAcl(PACL a, PACL b)
{
    if (a == nullptr || b == nullptr)
        return a == b;
    if (a->AceCount != b->AceCount)
        return false;
    for (DWORD i = 0; i < a->AceCount; ++i) {
        void* aceA = nullptr;
        void* aceB = nullptr;
        if (!::GetAce(a, i, &aceA) || !::GetAce(b, i, &aceB))
            return false;
        const WORD size = static_cast<ACE_HEADER*>(aceA)->AceSize;
        if (size != static_cast<ACE_HEADER*>(aceB)->AceSize || std::memcmp(aceA, aceB, size) != 0)
            return false;
    }
    return true;
}

// Owner, group, access list and whether the list is shielded from the folder's,
// compared by meaning: two descriptors of the same content may be laid out differently.
// (Windows may drop the "auto-inherited" mark of a list that is set explicitly; it
// changes nobody's access, so it is not compared.)
bool SameAccess(std::vector<BYTE>& a, std::vector<BYTE>& b)
{
    PSID ownerA = nullptr, ownerB = nullptr, groupA = nullptr, groupB = nullptr;
    BOOL defaulted = FALSE, presentA = FALSE, presentB = FALSE;
    PACL daclA = nullptr, daclB = nullptr;
    SECURITY_DESCRIPTOR_CONTROL controlA = 0, controlB = 0;
    DWORD revision = 0;
    if (!::GetSecurityDescriptorOwner(a.data(), &ownerA, &defaulted)
        || !::GetSecurityDescriptorOwner(b.data(), &ownerB, &defaulted)
        || !::GetSecurityDescriptorGroup(a.data(), &groupA, &defaulted)
        || !::GetSecurityDescriptorGroup(b.data(), &groupB, &defaulted)
        || !::GetSecurityDescriptorDacl(a.data(), &presentA, &daclA, &defaulted)
        || !::GetSecurityDescriptorDacl(b.data(), &presentB, &daclB, &defaulted)
        || !::GetSecurityDescriptorControl(a.data(), &controlA, &revision)
        || !::GetSecurityDescriptorControl(b.data(), &controlB, &revision))
        return false;
    return SameSid(ownerA, ownerB) && SameSid(groupA, groupB) && !presentA == !presentB && SameAcl(daclA, daclB)
           && (controlA & SE_DACL_PROTECTED) == (controlB & SE_DACL_PROTECTED);
}

// A mandatory integrity label of the file's own: a new file would get the folder's.
bool HasOwnLabel(HANDLE file, bool& labelled)
{
    std::vector<BYTE> descriptor;
    if (!ReadSecurity(file, LABEL_SECURITY_INFORMATION, descriptor))
        return false;
    BOOL present = FALSE, defaulted = FALSE;
    PACL sacl = nullptr;
    if (!::GetSecurityDescriptorSacl(descriptor.data(), &present, &sacl, &defaulted))
        return false;
    labelled = present && sacl != nullptr && sacl->AceCount > 0;
    return true;
}

// Gives a new file the held one's owner, group and access list. Made by the same user
// in the same folder, it mostly has them already; otherwise they are set as they stand
// (inherited entries included, not worked out again). Only a privileged process may give
// a file to another owner, so for anyone else this fails.
bool SetAccessLike(HANDLE file, std::vector<BYTE>& wanted)
{
    std::vector<BYTE> made;
    if (!ReadSecurity(file, kAccessSecurity, made))
        return false;
    if (SameAccess(made, wanted))
        return true;
    return ::SetKernelObjectSecurity(file, kAccessSecurity, wanted.data()) && ReadSecurity(file, kAccessSecurity, made)
           && SameAccess(made, wanted);
}

// ---- alternate data streams

// Whether the file holds nothing but its unnamed data stream; false when it cannot be
// told. Asked through the held handle: a look-up by name would have to open the file.
bool OnlyUnnamedStream(HANDLE file)
{
    std::vector<BYTE> buffer(4096);
    for (int attempt = 0; attempt < 6; ++attempt) {
        if (::GetFileInformationByHandleEx(file, FileStreamInfo, buffer.data(), static_cast<DWORD>(buffer.size()))) {
            for (std::size_t at = 0;;) {
                const auto* stream = reinterpret_cast<const FILE_STREAM_INFO*>(buffer.data() + at);
                const std::wstring name(stream->StreamName, stream->StreamNameLength / sizeof(WCHAR));
                if (name != L"::$DATA")
                    return false;
                if (stream->NextEntryOffset == 0)
                    return true;
                at += stream->NextEntryOffset;
            }
        }
        const DWORD error = ::GetLastError();
        if (error == ERROR_HANDLE_EOF)
            return true;  // no stream at all
        if (error != ERROR_MORE_DATA)
            return false;
        buffer.resize(buffer.size() * 4);
    }
    return false;
}

// Attributes and creation time of the held file, with the archive bit set: the content
// changed, and backup programs look at that bit.
bool SetAttributesLike(HANDLE file, const BY_HANDLE_FILE_INFORMATION& like)
{
    const DWORD wanted =
        (like.dwFileAttributes & kReproducibleAttributes & ~FILE_ATTRIBUTE_NORMAL) | FILE_ATTRIBUTE_ARCHIVE;
    FILE_BASIC_INFO basic{};
    basic.CreationTime.LowPart = like.ftCreationTime.dwLowDateTime;
    basic.CreationTime.HighPart = static_cast<LONG>(like.ftCreationTime.dwHighDateTime);
    basic.FileAttributes = wanted;
    if (!::SetFileInformationByHandle(file, FileBasicInfo, &basic, sizeof basic))
        return false;
    BY_HANDLE_FILE_INFORMATION made{};
    return ::GetFileInformationByHandle(file, &made) && (made.dwFileAttributes & ~FILE_ATTRIBUTE_NORMAL) == wanted;
}

// What the volume of the file keeps: FILE_NAMED_STREAMS, FILE_PERSISTENT_ACLS.
DWORD VolumeFlags(HANDLE file)
{
    DWORD flags = 0;
    if (!::GetVolumeInformationByHandleW(file, nullptr, 0, nullptr, nullptr, &flags, nullptr, 0))
        flags = FILE_PERSISTENT_ACLS | FILE_NAMED_STREAMS;  // not known: assume both
    return flags;
}

}  // namespace

bool CanBeMadeLike(Handle held, const Name& path)
{
    const HANDLE file = AsHandle(held);
    BY_HANDLE_FILE_INFORMATION old{};
    if (!::GetFileInformationByHandle(file, &old) || (old.dwFileAttributes & ~kReproducibleAttributes) != 0)
        return false;
    // A symbolic link in the file's place would be replaced by a plain file.
    const DWORD named = ::GetFileAttributesW(path.c_str());
    if (named == INVALID_FILE_ATTRIBUTES || (named & FILE_ATTRIBUTE_REPARSE_POINT) != 0)
        return false;
    const DWORD volumeFlags = VolumeFlags(file);
    if ((volumeFlags & FILE_NAMED_STREAMS) != 0 && !OnlyUnnamedStream(file))
        return false;
    // A file system without access lists (FAT) gives every file the same access.
    if ((volumeFlags & FILE_PERSISTENT_ACLS) == 0)
        return true;
    std::vector<BYTE> security;
    bool labelled = false;
    return ReadSecurity(file, kAccessSecurity, security) && HasOwnLabel(file, labelled) && !labelled;
}

bool MakeAccessLike(Handle file, Handle held)
{
    if ((VolumeFlags(AsHandle(held)) & FILE_PERSISTENT_ACLS) == 0)
        return true;
    std::vector<BYTE> security;
    return ReadSecurity(AsHandle(held), kAccessSecurity, security) && SetAccessLike(AsHandle(file), security);
}

bool MakeAttributesLike(Handle file, Handle held)
{
    BY_HANDLE_FILE_INFORMATION like{};
    return ::GetFileInformationByHandle(AsHandle(held), &like) && SetAttributesLike(AsHandle(file), like);
}

bool MakeBackupAccessLike(Handle file, Handle held)
{
    // A backup with the folder's defaults is still one.
    std::vector<BYTE> security;
    if (ReadSecurity(AsHandle(held), kAccessSecurity, security))
        ::SetKernelObjectSecurity(AsHandle(file), kAccessSecurity, security.data());
    return true;
}

}  // namespace plat::files
