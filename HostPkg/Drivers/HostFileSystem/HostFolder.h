// The board-private "host folder" protocol: what the board puts on a volume's
// controller handle and the host file system driver starts on.
#pragma once

#include <Uefi.h>

#include <filesystem>
#include <optional>
#include <string>

#define HOST_FOLDER_PROTOCOL_GUID                                                                                      \
  {                                                                                                                    \
    0x3B1F6C0E, 0x52A4, 0x4D8B,                                                                                        \
    {                                                                                                                  \
      0xA1, 0x7E, 0x90, 0x2C, 0x4F, 0x65, 0xD3, 0x18                                                                   \
    }                                                                                                                  \
  }
#define HOST_FOLDER_PROTOCOL_REVISION 0x00010000

namespace Host {

// One volume over a host folder.
struct HostFolderSettings {
  std::filesystem::path Folder;
  // The label until the firmware sets another one (kept in the folder's metadata).
  std::u16string Label;
  bool ReadOnly = false;
  // A volume that holds at most this many bytes of file data ("full volume").
  std::optional<UINT64> SizeLimit;
};

} // namespace Host

typedef struct {
  UINT32 Revision;
  const Host::HostFolderSettings *Settings;
} HOST_FOLDER_PROTOCOL;

inline constexpr EFI_GUID gHostFolderProtocolGuid = HOST_FOLDER_PROTOCOL_GUID;
