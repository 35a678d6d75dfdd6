// File names as the firmware sees them (UCS-2, case-insensitive and case-preserving as
// on FAT) and as the host folder holds them (UTF-8).
#pragma once

#include <Uefi.h>

#include <optional>
#include <string>
#include <string_view>

namespace Host {

// The per-folder attribute file, hidden from listings and refused as a name.
inline constexpr std::string_view kFolderMetadataName = ".hostfs-meta";

std::optional<std::string> ToHostName(std::u16string_view Name);
std::optional<std::u16string> FromHostName(std::string_view Name);

// A name FAT accepts as one path component: not empty, at most 255 characters, no
// control characters and none of " * / : < > ? \ |; "." and ".." are not names.
bool IsValidFileName(std::u16string_view Name);

// The metadata file or its aside copy, in any case.
bool IsMetadataName(std::u16string_view Name);

// Compares the way FAT looks names up: ASCII and Latin-1 letters without case.
bool NamesEqualIgnoringCase(std::u16string_view A, std::u16string_view B);

// The key under which names that compare equal without case are the same.
std::u16string FoldedName(std::u16string_view Name);

} // namespace Host
