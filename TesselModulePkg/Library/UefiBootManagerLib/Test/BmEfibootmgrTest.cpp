// The load options this library writes, exported as variable files and read by Linux's
// efibootmgr; the options efibootmgr rewrites, read back by this library.
#include "FirmwareTest.h"
#include "LoadOptionBytes.h"
#include "VariableFolder.h"

#include <Guid/GlobalVariable.h>
#include <Library/UefiBootManagerLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiRuntimeServicesTableLib.h>

#include <array>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace Host::Test {
namespace {

// Attributes for the variables PutUint16 writes: kept across resets and visible both before and
// after the operating system takes over.
constexpr UINT32 kNvBsRt = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;
constexpr const char *kEfibootmgr = "/usr/bin/efibootmgr";

const std::vector<UINT8> kDiskPath =
    Join({HardDriveNode(1, 0x11, 0x800, 0x1000), FileNode(u"\\EFI\\BOOT\\BOOTAA64.EFI"), EndNode()});
const std::vector<UINT8> kLoaderPath =
    Join({HardDriveNode(2, 0xA0, 0x1800, 0x2000), FileNode(u"\\EFI\\os\\grub.efi"), EndNode()});
// The same paths as efibootmgr prints them.
constexpr const char *kDiskPathText =
    "HD(1,GPT,14131211-1615-1817-191a-1b1c1d1e1f20,0x800,0x1000)/File(\\EFI\\BOOT\\BOOTAA64.EFI)";
// The signature bytes count up from 0xA0. A GUID's first three fields are little-endian, so A0 A1
// A2 A3 prints as a3a2a1a0, while the last eight bytes keep their order.
constexpr const char *kLoaderPathText =
    "HD(2,GPT,a3a2a1a0-a5a4-a7a6-a8a9-aaabacadaeaf,0x1800,0x2000)/File(\\EFI\\os\\grub.efi)";

// Fixture for a round trip between this library and the real tool. Options and variables go into
// the board's variable store, Efibootmgr() exports that store to Vars_, runs the command on the
// files and imports the result, and the test then checks the printed text or reads the options
// back.
class BmEfibootmgrTest : public FirmwareTest {
protected:
  BmEfibootmgrTest() { EXPECT_EQ(RuntimeServicesTableSetup(gImageHandle, St()), EFI_SUCCESS); }
  ~BmEfibootmgrTest() override { gRT = nullptr; }

  // The check sits here because a fatal assertion cannot be used in a constructor, and its failure
  // in SetUp keeps the test body from running.
  void SetUp() override
  {
    ASSERT_TRUE(std::filesystem::exists(kEfibootmgr)) << "efibootmgr is missing: install the Debian package efibootmgr";
  }

  // efibootmgr's output on the exported store; afterwards the store holds what it left.
  std::string Efibootmgr(const std::string &Arguments)
  {
    ExportVariables(*Rt(), Vars_.Path());
    // EFIVARFS_PATH points the tool at the exported files instead of the host's own variables. It
    // is used as a prefix for file names, hence the closing slash. Errors are merged into the
    // returned text.
    std::string Command = "EFIVARFS_PATH=" + Vars_.Path().string() + "/ " + kEfibootmgr + " " + Arguments + " 2>&1";
    std::string Output;
    std::unique_ptr<FILE, int (*)(FILE *)> Pipe(popen(Command.c_str(), "r"), pclose);
    EXPECT_NE(Pipe, nullptr);
    std::array<char, 512> Chunk;
    // Reading until the output ends also waits for the command to finish its edits, so the import
    // below sees them. A line longer than 511 characters arrives in pieces and is joined again.
    while (Pipe && std::fgets(Chunk.data(), Chunk.size(), Pipe.get()) != nullptr) {
      Output += Chunk.data();
    }
    ImportVariables(*Rt(), Vars_.Path(), gEfiGlobalVariableGuid);
    return Output;
  }

  UINTN AddOption(const char16_t *Description, const std::vector<UINT8> &Path, const std::vector<UINT8> &Optional)
  {
    BOOT_MGR_LOAD_OPTION Option;
    // The number is left unassigned so that BootMgrAddOptionVariable chooses a free one and stores
    // it in Option.
    EXPECT_EQ(BootMgrInitOption(&Option, LOAD_OPTION_NUMBER_UNASSIGNED, LoadOptionTypeBoot, LOAD_OPTION_ACTIVE,
                                Description, reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(Path.data()),
                                Optional.empty() ? nullptr : Optional.data(), static_cast<UINT32>(Optional.size())),
              EFI_SUCCESS);
    // MAX_UINTN as the position puts the option at the end of BootOrder.
    EXPECT_EQ(BootMgrAddOptionVariable(&Option, MAX_UINTN), EFI_SUCCESS);
    UINTN Number = Option.OptionNumber;
    BootMgrFreeOption(&Option);
    return Number;
  }

  void PutUint16(const char16_t *Name, UINT16 Value)
  {
    ASSERT_EQ(Rt()->SetVariable(Name, &gEfiGlobalVariableGuid, kNvBsRt, sizeof(Value), &Value), EFI_SUCCESS);
  }
  // Gives nullopt when the read fails, as for a missing variable or one longer than two bytes, so
  // absence differs from a stored 0.
  std::optional<UINT16> GetUint16(const char16_t *Name)
  {
    UINT16 Value = 0;
    UINTN Size = sizeof(Value);
    if (Rt()->GetVariable(Name, &gEfiGlobalVariableGuid, nullptr, &Size, &Value) != EFI_SUCCESS) {
      return std::nullopt;
    }
    return Value;
  }

  TempDir Vars_;
};

TEST_F(BmEfibootmgrTest, ListsTheOptionsOrderNextAndTimeoutWeWrote)
{
  ASSERT_EQ(AddOption(u"Internal Disk", kDiskPath, {}), 0u);
  ASSERT_EQ(AddOption(u"Linux Loader", kLoaderPath, {}), 1u);
  PutUint16(u"BootNext", 1);
  PutUint16(u"Timeout", 7);
  // BootOrder written first-to-last as added; efibootmgr sees the reorder we make.
  ASSERT_EQ(BootMgrDeleteOptionVariable(0, LoadOptionTypeBoot), EFI_SUCCESS);
  // Number 0 is free again and gets reused, but the option joins the end: BootOrder goes from
  // 0000,0001 to 0001 and then 0001,0000.
  ASSERT_EQ(AddOption(u"Internal Disk", kDiskPath, {}), 0u);

  std::string Listing = Efibootmgr("-v");
  EXPECT_THAT(Listing, ::testing::HasSubstr("BootNext: 0001\n"));
  EXPECT_THAT(Listing, ::testing::HasSubstr("Timeout: 7 seconds\n"));
  EXPECT_THAT(Listing, ::testing::HasSubstr("BootOrder: 0001,0000\n"));
  // The star marks an active option, and a tab separates the description from the path.
  EXPECT_THAT(Listing, ::testing::HasSubstr(std::string("Boot0000* Internal Disk\t") + kDiskPathText + "\n"));
  EXPECT_THAT(Listing, ::testing::HasSubstr(std::string("Boot0001* Linux Loader\t") + kLoaderPathText + "\n"));
}

TEST_F(BmEfibootmgrTest, OptionsItRewritesReadBack)
{
  ASSERT_EQ(AddOption(u"Internal Disk", kDiskPath, {}), 0u);
  ASSERT_EQ(AddOption(u"Linux Loader", kLoaderPath, {}), 1u);

  // Clears the active bit by rewriting the whole option; sets BootNext, Timeout, order.
  Efibootmgr("-b 0001 -A");
  Efibootmgr("-n 0000");
  Efibootmgr("-t 12");
  Efibootmgr("-o 0001,0000");
  UINTN Count = 0;
  BOOT_MGR_LOAD_OPTION *Options = BootMgrGetOptions(&Count, LoadOptionTypeBoot);
  ASSERT_EQ(Count, 2u);
  // Options are returned in BootOrder's sequence, not by number, so 0001 comes first after the
  // "-o" edit.
  EXPECT_EQ(Options[0].OptionNumber, 1u);
  EXPECT_EQ(Options[0].Attributes & LOAD_OPTION_ACTIVE, 0u);
  EXPECT_EQ(std::u16string(Options[0].Description), u"Linux Loader");
  // Compares the path byte for byte, end node included, to show that rewriting the attributes left
  // it intact.
  EXPECT_EQ(std::vector<UINT8>(reinterpret_cast<UINT8 *>(Options[0].FilePath),
                               reinterpret_cast<UINT8 *>(Options[0].FilePath) + kLoaderPath.size()),
            kLoaderPath);
  EXPECT_EQ(Options[1].OptionNumber, 0u);
  EXPECT_EQ(Options[1].Attributes & LOAD_OPTION_ACTIVE, LOAD_OPTION_ACTIVE);
  BootMgrFreeOptions(Options, Count);
  // This means BootNext exists and holds 0; a missing variable would fail here.
  EXPECT_EQ(GetUint16(u"BootNext"), 0);
  EXPECT_EQ(GetUint16(u"Timeout"), 12);

  // Ours adds after efibootmgr's edits: the next free number, at the end of its order.
  ASSERT_EQ(AddOption(u"Recovery Disk", kDiskPath, {0x52}), 2u);
  std::string Listing = Efibootmgr("-v");
  EXPECT_THAT(Listing, ::testing::HasSubstr("BootOrder: 0001,0000,0002\n"));
  // A space takes the star's place, since "-A" made the option inactive.
  EXPECT_THAT(Listing, ::testing::HasSubstr("Boot0001  Linux Loader\t"));
  // No line end is expected after the path, because this option carries a byte of optional data.
  EXPECT_THAT(Listing, ::testing::HasSubstr(std::string("Boot0002* Recovery Disk\t") + kDiskPathText));
}

} // namespace
} // namespace Host::Test
