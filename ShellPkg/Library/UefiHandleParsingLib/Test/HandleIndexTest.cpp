// Shell handle numbers: from 1 in database order, only growing, never reused.
//
// The numbering lives as long as the image, so this program holds one test.
#include "FirmwareTest.h"

#include <Library/HandleParsingLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiBootServicesTableLib.h>

#include <vector>

namespace Host::Test {
namespace {

constexpr EFI_GUID gMarkerGuid = {0x7E11A5E0, 0x3B2C, 0x4D1E, {0x9F, 0x80, 0x71, 0x62, 0x53, 0x44, 0x35, 0x26}};
UINT32 gMarker = 0;

class HandleIndexTest : public FirmwareTest {};

TEST_F(HandleIndexTest, NumbersFollowTheDatabaseAndAreNeverReused)
{
  EFI_HANDLE Early = nullptr;
  ASSERT_EQ(gBS->InstallProtocolInterface(&Early, &gMarkerGuid, EFI_NATIVE_INTERFACE, &gMarker), EFI_SUCCESS);

  UINTN Count = 0;
  EFI_HANDLE *Handles = nullptr;
  ASSERT_EQ(gBS->LocateHandleBuffer(AllHandles, nullptr, nullptr, &Count, &Handles), EFI_SUCCESS);
  const std::vector<EFI_HANDLE> AtStart(Handles, Handles + Count);
  PoolFree(Handles);

  // The first call numbers every handle in the order the database gives them.
  EXPECT_EQ(HandleToIndex(nullptr), 0u);
  for (UINTN Index = 0; Index < AtStart.size(); Index++) {
    EXPECT_EQ(HandleToIndex(AtStart[Index]), Index + 1);
    EXPECT_EQ(IndexToHandle(Index + 1), AtStart[Index]);
  }
  EXPECT_EQ(IndexToHandle(0), nullptr);
  EXPECT_EQ(IndexToHandle(AtStart.size() + 1), nullptr);

  // The early handle goes away: its number stays taken.
  const UINTN EarlyNumber = HandleToIndex(Early);
  ASSERT_EQ(gBS->UninstallProtocolInterface(Early, &gMarkerGuid, &gMarker), EFI_SUCCESS);
  EXPECT_EQ(IndexToHandle(EarlyNumber), nullptr);
  EXPECT_EQ(IndexToHandle(EarlyNumber), nullptr) << "stays gone";
  EXPECT_EQ(HandleToIndex(Early), 0u);

  // New handles get the next numbers the first time they are met, whatever went away.
  EFI_HANDLE Later = nullptr;
  ASSERT_EQ(gBS->InstallProtocolInterface(&Later, &gMarkerGuid, EFI_NATIVE_INTERFACE, &gMarker), EFI_SUCCESS);
  EFI_HANDLE Latest = nullptr;
  ASSERT_EQ(gBS->InstallProtocolInterface(&Latest, &gMarkerGuid, EFI_NATIVE_INTERFACE, &gMarker), EFI_SUCCESS);
  EXPECT_EQ(HandleToIndex(Latest), AtStart.size() + 1);
  EXPECT_EQ(HandleToIndex(Later), AtStart.size() + 2);
  EXPECT_EQ(HandleToIndex(Latest), AtStart.size() + 1) << "a number is stable";
  EXPECT_EQ(IndexToHandle(AtStart.size() + 2), Later);

  // A handle that is gone, then met again at the same address, is a new handle.
  ASSERT_EQ(gBS->UninstallProtocolInterface(Later, &gMarkerGuid, &gMarker), EFI_SUCCESS);
  EXPECT_EQ(HandleToIndex(Later), 0u);
  EXPECT_EQ(IndexToHandle(AtStart.size() + 2), nullptr);
}

} // namespace
} // namespace Host::Test
