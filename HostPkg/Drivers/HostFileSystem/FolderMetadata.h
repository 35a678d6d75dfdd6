// The attributes a host folder has no bit for, kept beside its entries.
//
// Each folder may hold a text file ".hostfs-meta" (hidden from listings, refused as a
// name). Its lines, UTF-8, fields separated by one tab:
//   attr<TAB>FLAGS<TAB>NAME   FLAGS: letters of H (hidden), S (system), A (archive),
//                             R (read-only; directories only, a file's read-only is
//                             its owner write bit); NAME: the entry's host name
//   label<TAB>TEXT            the volume label set by the firmware (root folder only)
// Lines of other kinds are ignored. The file is written aside and renamed, and removed
// when nothing is left to keep.
#pragma once

#include <Uefi.h>

#include <map>
#include <optional>
#include <string>

namespace Host {

struct FolderMetadata {
  std::map<std::string, UINT64> Attributes; // host name -> EFI_FILE_* bits
  std::optional<std::u16string> Label;

  // A missing or unreadable file reads as empty metadata.
  static FolderMetadata Load(int FolderFd);
  bool Save(int FolderFd) const;

  UINT64 AttributesOf(const std::string &Name) const;
  void SetAttributes(const std::string &Name, UINT64 Bits);
};

} // namespace Host
