// A board with the HII database installed, its protocols found as an image finds them.
#pragma once

#include "HiiDatabase.h"
#include "PackageBuilder.h"
#include "TestBoard.h"

#include <memory>

namespace Host::Test {

// Starts each test with a fresh board and a HiiDatabase on it, then fetches the database and
// string protocols through LocateProtocol, so calls go through the published interfaces. Tests
// register package bytes with Add, act on the returned handle through Db or Str, and use Export to
// compare or reload what the database holds. The constructor must finish first, because it fills
// both protocol pointers.
class HiiTest : public BoardTest {
protected:
  HiiTest() : Hii_(std::make_unique<HiiDatabase>(B()))
  {
    // EXPECT is used here because the fatal ASSERT macros cannot be used in a constructor.
    EXPECT_EQ(Hii_->Status(), EFI_SUCCESS);
    VOID *Interface = nullptr;
    EXPECT_EQ(Bs()->LocateProtocol(&gEfiHiiDatabaseProtocolGuid, nullptr, &Interface), EFI_SUCCESS);
    Db = static_cast<EFI_HII_DATABASE_PROTOCOL *>(Interface);
    EXPECT_EQ(Bs()->LocateProtocol(&gEfiHiiStringProtocolGuid, nullptr, &Interface), EFI_SUCCESS);
    Str = static_cast<EFI_HII_STRING_PROTOCOL *>(Interface);
  }

  // Adds List for DriverHandle; a failure fails the test.
  EFI_HII_HANDLE Add(const Bytes &List, EFI_HANDLE DriverHandle = nullptr)
  {
    EFI_HII_HANDLE Handle = nullptr;
    EXPECT_EQ(Db->NewPackageList(Db, AsList(List), DriverHandle, &Handle), EFI_SUCCESS);
    return Handle;
  }

  // The exported bytes of one list (or all with nullptr); empty on failure.
  Bytes Export(EFI_HII_HANDLE Handle)
  {
    UINTN Size = 0;
    // Probing with size 0 and no buffer must answer EFI_BUFFER_TOO_SMALL; any other status gives
    // the empty result.
    if (Db->ExportPackageLists(Db, Handle, &Size, nullptr) != EFI_BUFFER_TOO_SMALL) {
      return {};
    }
    Bytes Out(Size);
    EXPECT_EQ(Db->ExportPackageLists(Db, Handle, &Size, reinterpret_cast<EFI_HII_PACKAGE_LIST_HEADER *>(Out.data())),
              EFI_SUCCESS);
    EXPECT_EQ(Size, Out.size());
    return Out;
  }

  // As a derived-class member, this is destroyed before the BoardTest base.
  std::unique_ptr<HiiDatabase> Hii_;
  EFI_HII_DATABASE_PROTOCOL *Db = nullptr;
  EFI_HII_STRING_PROTOCOL *Str = nullptr;
};

inline constexpr EFI_GUID kListA = {0x5A3C0001, 0x1111, 0x4222, {0x83, 0x33, 0x44, 0x44, 0x55, 0x55, 0x66, 0x01}};
inline constexpr EFI_GUID kListB = {0x5A3C0002, 0x1111, 0x4222, {0x83, 0x33, 0x44, 0x44, 0x55, 0x55, 0x66, 0x02}};
inline constexpr EFI_GUID kListC = {0x5A3C0003, 0x1111, 0x4222, {0x83, 0x33, 0x44, 0x44, 0x55, 0x55, 0x66, 0x03}};
inline constexpr EFI_GUID kData1 = {0x5A3C0101, 0x1111, 0x4222, {0x83, 0x33, 0x44, 0x44, 0x55, 0x55, 0x66, 0x11}};
inline constexpr EFI_GUID kData2 = {0x5A3C0102, 0x1111, 0x4222, {0x83, 0x33, 0x44, 0x44, 0x55, 0x55, 0x66, 0x12}};
inline constexpr EFI_GUID kData3 = {0x5A3C0103, 0x1111, 0x4222, {0x83, 0x33, 0x44, 0x44, 0x55, 0x55, 0x66, 0x13}};

} // namespace Host::Test
