// A firmware test with what the GUID names need: the board's HII database for the
// library's strings and its Unicode collation for names compared ignoring case.
#pragma once

#include "FirmwareTest.h"
#include "HiiConfigRouting.h"
#include "HiiDatabase.h"
#include "Images.h"
#include "Memory.h"
#include "UefiData.h"
#include "UnicodeCollation.h"

#include <Library/HandleParsingLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiHiiServicesLib.h>
#include <Library/UefiRuntimeServicesTableLib.h>

#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

namespace Host::Test {

// "XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX" as a GUID.
inline EFI_GUID GuidFromText(const std::string &Text)
{
  EFI_GUID Guid = {};
  unsigned Parts[11] = {};
  // The field widths cut the last two text groups into single bytes, so Parts holds Data1, Data2,
  // Data3 and then the eight bytes of Data4. For a text ending in "-8E3F-00A0C969723B", Parts[3]
  // is 0x8E and Parts[4] is 0x3F.
  const int Read = std::sscanf(Text.c_str(), "%8x-%4x-%4x-%2x%2x-%2x%2x%2x%2x%2x%2x", &Parts[0], &Parts[1], &Parts[2],
                               &Parts[3], &Parts[4], &Parts[5], &Parts[6], &Parts[7], &Parts[8], &Parts[9], &Parts[10]);
  EXPECT_EQ(Read, 11) << Text;
  Guid.Data1 = Parts[0];
  Guid.Data2 = UINT16(Parts[1]);
  Guid.Data3 = UINT16(Parts[2]);
  for (int Index = 0; Index < 8; Index++) {
    Guid.Data4[Index] = UINT8(Parts[3 + Index]);
  }
  return Guid;
}

// Takes a pool text: its characters, or nullopt for NULL.
inline std::optional<std::u16string> TakeText(CHAR16 *Text)
{
  if (Text == nullptr) {
    return std::nullopt;
  }
  // The characters are copied before the pool block is freed, so the caller owns nothing but the
  // string.
  std::u16string Copy(Text);
  PoolFree(Text);
  return Copy;
}

inline std::string Narrow(const std::optional<std::u16string> &Text)
{
  if (!Text) {
    return "(NULL)";
  }
  std::string Out;
  for (char16_t C : *Text) {
    // Anything outside ASCII becomes '?', so two different texts can narrow to the same one.
    Out += C < 0x80 ? char(C) : '?';
  }
  return Out;
}

class HandleParsingTest : public FirmwareTest {
protected:
  // The database, routing and collation members are built before this body runs, so the setup
  // calls work with all three in place.
  HandleParsingTest() : Database_(B()), Routing_(B()), Collation_(B())
  {
    EXPECT_EQ(RuntimeServicesTableSetup(gImageHandle, St()), EFI_SUCCESS);
    EXPECT_EQ(HiiServicesSetup(gImageHandle, St()), EFI_SUCCESS);
    EXPECT_EQ(InitGuidNameState(), EFI_SUCCESS);
  }
  ~HandleParsingTest() override
  {
    // This body runs before the members are destroyed, so the name state is released while the
    // database still exists. Clearing the globals keeps the next test from using pointers into
    // this board.
    ReleaseGuidNameState();
    gRT = nullptr;
    gHiiStringProtocol = nullptr;
    gHiiDbProtocol = nullptr;
    gHiiRoutingProtocol = nullptr;
  }

  size_t PoolBlocks() { return B().Memory().RecordsOf(B().Images().CurrentImage()).size(); }

  HiiDatabase Database_;
  HiiConfigRouting Routing_;
  UnicodeCollation Collation_;
};

} // namespace Host::Test
