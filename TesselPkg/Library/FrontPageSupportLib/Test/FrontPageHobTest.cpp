// The HOB list walk: records by type, GUID-extension records by name, the boot mode. One
// test: the list located first is the image's list from then on.
#include "FirmwareTest.h"

#include <Guid/HobList.h>
#include <Library/FrontPageSupportLib.h>
#include <Library/HobLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Pi/PiHob.h>

#include <cstring>
#include <vector>

namespace Host::Test {
namespace {

// Builds a HOB list in a byte vector, installs it as the configuration table and checks the
// library's walks against the offsets the builder returned for its records. Records follow one
// another in call order, with the handoff record first and the end marker added by Finish. The
// three GUIDs differ only in the last digit of their first field, so a match has to compare that
// field.
constexpr EFI_GUID kWanted = {0x5C1B7E40, 0x8A2D, 0x4E63, {0x9F, 0x04, 0x17, 0x2B, 0x3C, 0x4D, 0x5E, 0x6F}};
constexpr EFI_GUID kOther = {0x5C1B7E41, 0x8A2D, 0x4E63, {0x9F, 0x04, 0x17, 0x2B, 0x3C, 0x4D, 0x5E, 0x6F}};
constexpr EFI_GUID kAbsent = {0x5C1B7E42, 0x8A2D, 0x4E63, {0x9F, 0x04, 0x17, 0x2B, 0x3C, 0x4D, 0x5E, 0x6F}};

// A HOB list of its own, kept for the whole test program.
class HobListBuilder {
public:
  explicit HobListBuilder(UINT32 BootMode)
  {
    EFI_HOB_HANDOFF_INFO_TABLE Handoff = {};
    Handoff.Header = {EFI_HOB_TYPE_HANDOFF, sizeof(Handoff), 0};
    Handoff.Version = EFI_HOB_HANDOFF_TABLE_VERSION;
    Handoff.BootMode = BootMode;
    Append(&Handoff, sizeof(Handoff));
  }
  // HobLength covers the record and its data: 8 data bytes give 24 + 8 = 32. An offset is returned
  // because a later append may move the bytes.
  size_t Guid(const EFI_GUID &Name, UINT16 DataSize)
  {
    EFI_HOB_GUID_TYPE Hob = {{EFI_HOB_TYPE_GUID_EXTENSION, static_cast<UINT16>(sizeof(Hob) + DataSize), 0}, Name};
    size_t Offset = Bytes_.size();
    Append(&Hob, sizeof(Hob));
    Bytes_.resize(Bytes_.size() + DataSize, 0xEE);
    return Offset;
  }
  // Length counts the 8-byte header, so 48 adds 40 zero bytes after it.
  size_t Other(UINT16 Type, UINT16 Length)
  {
    size_t Offset = Bytes_.size();
    EFI_HOB_GENERIC_HEADER Header = {Type, Length, 0};
    Append(&Header, sizeof(Header));
    Bytes_.resize(Offset + Length, 0);
    return Offset;
  }
  // The pointer stays good only while nothing more is appended and the builder lives.
  UINT8 *Finish()
  {
    Other(EFI_HOB_TYPE_END_OF_HOB_LIST, sizeof(EFI_HOB_GENERIC_HEADER));
    return Bytes_.data();
  }

private:
  void Append(const void *Data, size_t Size)
  {
    const UINT8 *Start = static_cast<const UINT8 *>(Data);
    Bytes_.insert(Bytes_.end(), Start, Start + Size);
  }
  std::vector<UINT8> Bytes_;
};

class FrontPageHobTest : public FirmwareTest {};

TEST_F(FrontPageHobTest, RecordsFoundByTypeAndByGuidInListOrder)
{
  // Static, because the library goes on using this list after the test body ends.
  static HobListBuilder Builder(BOOT_IN_RECOVERY_MODE);
  const size_t Memory = Builder.Other(EFI_HOB_TYPE_MEMORY_ALLOCATION, 48);
  const size_t Other = Builder.Guid(kOther, 8);
  const size_t First = Builder.Guid(kWanted, 8);
  const size_t Resource = Builder.Other(EFI_HOB_TYPE_RESOURCE_DESCRIPTOR, 48);
  const size_t Second = Builder.Guid(kWanted, 16);
  static UINT8 *const List = Builder.Finish();
  ASSERT_EQ(gBS->InstallConfigurationTable(&gEfiHobListGuid, List), EFI_SUCCESS);
  ASSERT_EQ(LocateHobList(), List);

  EXPECT_EQ(HobBootMode(), static_cast<UINT32>(BOOT_IN_RECOVERY_MODE));
  EXPECT_EQ(HobNextOfType(EFI_HOB_TYPE_HANDOFF, List), List);
  EXPECT_EQ(HobNextOfType(EFI_HOB_TYPE_MEMORY_ALLOCATION, List), List + Memory);
  EXPECT_EQ(HobNextOfType(EFI_HOB_TYPE_RESOURCE_DESCRIPTOR, List), List + Resource);
  // Starts just past the resource record: the search looks at the record it is given first, so
  // starting on it would find it again.
  EXPECT_EQ(HobNextOfType(EFI_HOB_TYPE_RESOURCE_DESCRIPTOR, List + Resource + 48), nullptr);
  // The end marker stops the walk and is not itself returned.
  EXPECT_EQ(HobNextOfType(EFI_HOB_TYPE_END_OF_HOB_LIST, List), nullptr);
  EXPECT_EQ(HobNextOfType(EFI_HOB_TYPE_CPU, List), nullptr);

  UINT8 *Found = static_cast<UINT8 *>(HobFirstGuid(&kWanted));
  EXPECT_EQ(Found, List + First);
  EXPECT_EQ(HobNextGuid(&kWanted, Found + reinterpret_cast<EFI_HOB_GENERIC_HEADER *>(Found)->HobLength), List + Second);
  // 24 bytes of record and 16 of data lead past the last match.
  EXPECT_EQ(HobNextGuid(&kWanted, List + Second + 24 + 16), nullptr);
  EXPECT_EQ(HobFirstGuid(&kOther), List + Other);
  EXPECT_EQ(HobFirstGuid(&kAbsent), nullptr);
  EXPECT_THAT(Assertions(), ::testing::IsEmpty());

  EXPECT_EQ(HobNextOfType(EFI_HOB_TYPE_HANDOFF, nullptr), nullptr);
  EXPECT_EQ(Assertions().size(), 1u);
}

} // namespace
} // namespace Host::Test
