// A board on which the shell's own protocol runs as in the shell: file systems over
// temporary host folders mapped by the command framework (FS0:, FS1: and their
// consistent names), the environment store over the board's variables, the shell
// library bound to the installed protocol.
#pragma once

#include "Faults.h"
#include "FirmwareTest.h"
#include "HostFileSystemDriver.h"
#include "Images.h"
#include "Memory.h"
#include "ShellEnvVar.h"
#include "ShellProtocol.h"
#include "SortCollation.h"
#include "UnicodeCollation.h"
#include "Variables.h"

#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DevicePathLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/ReveVizozIdododaZar.h>
#include <Library/ShellLib.h>
#include <Library/SortLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiRuntimeServicesTableLib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <vector>

namespace Host::Test {

// Changes only ASCII a to z, so "fs0:" becomes "FS0:" while any other character passes through.
// The text is taken by value, which leaves the caller's copy as it was.
inline std::u16string Fold(std::u16string Text)
{
  for (auto &Char : Text) {
    if (Char >= u'a' && Char <= u'z') {
      Char = static_cast<char16_t>(Char - u'a' + u'A');
    }
  }
  return Text;
}

// Each UTF-16 unit of 0x80 or above becomes one '?', so a surrogate pair yields two.
inline std::string Narrow(const std::u16string &Text)
{
  std::string Out;
  for (char16_t Char : Text) {
    Out += Char < 0x80 ? char(Char) : '?';
  }
  return Out;
}

// Converts byte by byte without decoding UTF-8, so only ASCII input keeps its meaning.
inline std::u16string Widen(const std::string &Text)
{
  return std::u16string(Text.begin(), Text.end());
}

// Keeps a null pointer apart from an empty text, so that a test can expect one and not the other.
inline std::optional<std::u16string> TextOrNone(const CHAR16 *Text)
{
  if (Text == nullptr) {
    return std::nullopt;
  }
  return std::u16string(Text);
}

// Takes a pool text the caller owns.
inline std::optional<std::u16string> Taken(CHAR16 *Text)
{
  std::optional<std::u16string> Copy = TextOrNone(Text);
  if (Text != nullptr) {
    PoolFree(Text);
  }
  return Copy;
}

// The converted text is pool memory, which Taken frees after copying; a null result reads as
// "(none)".
inline std::u16string PathText(const EFI_DEVICE_PATH_PROTOCOL *Path)
{
  return Taken(DevicePathAsText(Path, FALSE, FALSE)).value_or(u"(none)");
}

// The defaulted equality compares value and attributes, so one EXPECT_EQ on whole sets also
// catches a variable stored with the wrong volatility.
struct StoredVariable {
  std::u16string Value;
  UINT32 Attributes = 0;
  bool operator==(const StoredVariable &) const = default;
};
using VariableSet = std::map<std::u16string, StoredVariable>;

// The constructor brings the shell up in dependency order and the destructor takes it down again.
// The shell's state lives in globals shared by all tests of the process, so each test has to start
// by resetting them and end by releasing what they hold.
class ShellProtocolTest : public FirmwareTest {
protected:
  explicit ShellProtocolTest(size_t VolumeCount = 2)
  {
    EXPECT_EQ(RuntimeServicesTableSetup(gImageHandle, St()), EFI_SUCCESS);
    ResetShellInfo();
    ResetListHead(&gShellEnvVarList);
    // A collation of the fixture's own is made only when this returns false, so Collation_ may
    // stay null.
    if (!KeepFirstSortCollation(B())) {
      Collation_ = std::make_unique<UnicodeCollation>(B());
      EXPECT_EQ(Collation_->Status(), EFI_SUCCESS);
    }
    // The driver has to exist before the volumes, because AddVolume connects each new device and
    // expects that to succeed.
    Driver_ = std::make_unique<HostFileSystemDriver>(B());
    for (size_t Index = 0; Index < VolumeCount; Index++) {
      AddVolume();
    }
    EXPECT_EQ(CommandLibInit(gImageHandle, St()), EFI_SUCCESS);
    EXPECT_EQ(InstallShellProtocol(&Shell_), EFI_SUCCESS);
    // As the shell's start-up keeps it.
    ShellInfoObject.NewEfiShellProtocol = Shell_;
    EXPECT_EQ(InitShellAccess(), EFI_SUCCESS);
    // Proves that the library bound to the instance installed above and not to some other one.
    EXPECT_EQ(mShellProtocol, &ShellProtocolInstance);
  }

  ~ShellProtocolTest() override
  {
    FreeBufferList(&ShellInfoObject.DeferredFreeList);
    UnbindShellAccess(gImageHandle);
    // The status is dropped on purpose: a test may already have removed the protocol, and a
    // console without extended input yields EFI_UNSUPPORTED.
    RemoveShellProtocol();
    CommandLibExit(gImageHandle, St());
    ResetEnvList();
    // The volumes go before the driver that was connected to them, the reverse of their creation.
    Volumes_.clear();
    Driver_.reset();
    Collation_.reset();
    gRT = nullptr;
  }

  // A new volume over a new temporary folder; the index is its PCI function.
  // A given device path replaces that one.
  const std::filesystem::path &AddVolume(std::vector<UINT8> Path = {})
  {
    auto V = std::make_unique<Volume>();
    const UINT8 Function = static_cast<UINT8>(Volumes_.size());
    // A PCI node of 6 bytes (function, then device 0x1C) followed by the 4-byte end node. The
    // function is the count of volumes so far, so the third volume gets function 2 and the paths
    // sort in order of creation.
    V->Path = {HARDWARE_DEVICE_PATH,           HW_PCI_DP, 6, 0, Function, 0x1C, END_DEVICE_PATH_TYPE,
               END_ENTIRE_DEVICE_PATH_SUBTYPE, 4,         0};
    if (!Path.empty()) {
      V->Path = std::move(Path);
    }
    HostFolderSettings Settings;
    Settings.Folder = V->Dir.Path();
    V->Device = std::make_unique<HostFolderDevice>(B(), Settings, V->Path);
    EXPECT_EQ(V->Device->InstallStatus(), EFI_SUCCESS);
    EXPECT_EQ(Bs()->ConnectController(V->Device->Handle(), nullptr, nullptr, TRUE), EFI_SUCCESS);
    // Growing the vector moves the pointers and not the Volume objects, so references into a
    // volume stay good when more are added.
    Volumes_.push_back(std::move(V));
    return Volumes_.back()->Dir.Path();
  }

  // The default mappings FSn: in path order (volume n is FSn:), cwd on FS0:'s root.
  void MapVolumes()
  {
    ASSERT_EQ(CreateInitialMappings(), EFI_SUCCESS);
    ASSERT_EQ(SetCurDir(nullptr, u"fs0:\\"), EFI_SUCCESS);
  }

  const std::filesystem::path &Folder(size_t Index) const { return Volumes_.at(Index)->Dir.Path(); }
  EFI_HANDLE VolumeHandle(size_t Index) const { return Volumes_.at(Index)->Device->Handle(); }
  // Points into the volume's own bytes, so the caller must not free it; an index out of range
  // throws.
  const EFI_DEVICE_PATH_PROTOCOL *VolumePath(size_t Index) const
  {
    return reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(Volumes_.at(Index)->Path.data());
  }

  // Writes through the host, past the shell. Missing parent folders are made, an existing file is
  // replaced, and binary mode keeps line ends as given.
  void PutFile(size_t Index, const std::filesystem::path &Relative, const std::string &Bytes)
  {
    const std::filesystem::path Path = Folder(Index) / Relative;
    std::filesystem::create_directories(Path.parent_path());
    std::ofstream(Path, std::ios::binary) << Bytes;
  }
  void PutFolder(size_t Index, const std::filesystem::path &Relative)
  {
    std::filesystem::create_directories(Folder(Index) / Relative);
  }
  // A file that can't be opened gives no value, while an empty file gives an empty string.
  std::optional<std::string> HostFile(size_t Index, const std::filesystem::path &Relative) const
  {
    std::ifstream Stream(Folder(Index) / Relative, std::ios::binary);
    if (!Stream) {
      return std::nullopt;
    }
    return std::string(std::istreambuf_iterator<char>(Stream), {});
  }

  // The board's variables under Vendor, read through the host side.
  VariableSet Stored(const EFI_GUID &Vendor = gShellEnvironmentVendorGuid)
  {
    VariableSet Result;
    // The empty name starts the walk. Name and Guid must keep their contents between rounds, since
    // each call continues from the pair the last one returned.
    std::vector<CHAR16> Name(512, 0);
    EFI_GUID Guid = {};
    while (true) {
      // The call overwrites Size with the length of the name found, so it is set back to the full
      // 1024 bytes each round.
      UINTN Size = Name.size() * sizeof(CHAR16);
      if (B().Variables().GetNextVariableName(&Size, Name.data(), &Guid) != EFI_SUCCESS) {
        return Result;
      }
      if (!CompareGuid(&Guid, &Vendor)) {
        continue;
      }
      std::vector<UINT8> Data(4096);
      UINTN DataSize = Data.size();
      UINT32 Attributes = 0;
      EXPECT_EQ(B().Variables().GetVariable(Name.data(), &Guid, &Attributes, &DataSize, Data.data()), EFI_SUCCESS);
      // DataSize counts bytes: 12 bytes make the six characters of "stored". A terminator in the
      // data would count as part of the value.
      Result[std::u16string(Name.data())] = {
          std::u16string(reinterpret_cast<const char16_t *>(Data.data()), DataSize / 2), Attributes};
    }
  }

  // Stores the text without its terminator, so "kept" takes 8 bytes. An empty Value means a data
  // size of zero, which SetVariable takes as a request to delete.
  void Store(const std::u16string &Name, const std::u16string &Value, UINT32 Attributes,
             const EFI_GUID &Vendor = gShellEnvironmentVendorGuid)
  {
    ASSERT_EQ(B().Variables().SetVariable(Name.c_str(), &Vendor, Attributes, Value.size() * sizeof(CHAR16),
                                          const_cast<char16_t *>(Value.data())),
              EFI_SUCCESS);
  }

  // Pool blocks of the image the test runs as.
  size_t PoolHeld() { return B().Memory().RecordsOf(B().Images().CurrentImage()).size(); }
  // The same once the buffers queued during the command line are freed, as before the
  // next prompt.
  size_t PoolHeldAtPrompt()
  {
    FreeBufferList(&ShellInfoObject.DeferredFreeList);
    return PoolHeld();
  }

  // Points to the static ShellProtocolInstance, so tests may still read its members after
  // RemoveShellProtocol.
  EFI_SHELL_PROTOCOL *Shell_ = nullptr;

private:
  // Members are destroyed in reverse order, so the device goes before the path and the folder it
  // was built from.
  struct Volume {
    TempDir Dir;
    std::vector<UINT8> Path;
    std::unique_ptr<HostFolderDevice> Device;
  };
  std::unique_ptr<UnicodeCollation> Collation_;
  std::unique_ptr<HostFileSystemDriver> Driver_;
  std::vector<std::unique_ptr<Volume>> Volumes_;
};

inline constexpr UINT32 kVolatile = EFI_VARIABLE_BOOTSERVICE_ACCESS;
inline constexpr UINT32 kNonVolatile = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS;

} // namespace Host::Test
