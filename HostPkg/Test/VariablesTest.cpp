// UEFI variables: attribute rules, size probes, enumeration, accounting, persistence
// across restarts and kills, and damaged stores.
#include "Faults.h"
#include "Platform.h"
#include "TestBoard.h"
#include "VariableFolder.h"
#include "Variables.h"

#include <csignal>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace Host::Test {
namespace {

// The export test at the end of the file spells this GUID out in a file name, so the two have to
// change together.
constexpr EFI_GUID kVendor = {0x3A5C7E91, 0x2B4D, 0x4F60, {0x81, 0x92, 0xA3, 0xB4, 0xC5, 0xD6, 0xE7, 0xF8}};
constexpr EFI_GUID kOtherVendor = {0x9D8C7B6A, 0x5F4E, 0x4D3C, {0xB2, 0xA1, 0x90, 0x8F, 0x7E, 0x6D, 0x5C, 0x4B}};

constexpr UINT32 NV = EFI_VARIABLE_NON_VOLATILE;
constexpr UINT32 BS = EFI_VARIABLE_BOOTSERVICE_ACCESS;
constexpr UINT32 RT = EFI_VARIABLE_RUNTIME_ACCESS;
constexpr UINT32 HR = EFI_VARIABLE_HARDWARE_ERROR_RECORD;
constexpr UINT32 APPEND = EFI_VARIABLE_APPEND_WRITE;

using Key = std::pair<std::u16string, std::string>; // name, GUID bytes

// Turns a GUID into a string of its raw bytes, which has the ordering and equality that Key needs
// in a set or a comparison.
std::string GuidBytes(const EFI_GUID &Guid)
{
  return std::string(reinterpret_cast<const char *>(&Guid), sizeof(Guid));
}

// A file that cannot be opened reads as empty, so a test that needs the file to exist has to check
// that separately.
std::vector<UINT8> ReadFile(const std::filesystem::path &Path)
{
  std::ifstream In(Path, std::ios::binary);
  return {std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>()};
}

void WriteFile(const std::filesystem::path &Path, const std::vector<UINT8> &Contents)
{
  std::ofstream Out(Path, std::ios::binary | std::ios::trunc);
  Out.write(reinterpret_cast<const char *>(Contents.data()), std::streamsize(Contents.size()));
}

// Calls through the runtime services table, as an image would.
class VariableCalls {
public:
  explicit VariableCalls(EFI_RUNTIME_SERVICES *Rt) : Rt_(Rt) {}

  // An empty Value is passed as a NULL buffer of size zero. With plain attributes that is a
  // delete, not a variable with an empty value; with APPEND it changes nothing.
  EFI_STATUS Set(const CHAR16 *Name, UINT32 Attributes, const std::string &Value, const EFI_GUID &Guid = kVendor)
  {
    return Rt_->SetVariable(Name, &Guid, Attributes, Value.size(), Value.empty() ? nullptr : Value.data());
  }
  // Attributes of zero carry no access bits, which deletes the variable whatever attributes it was
  // created with. The caller need not know them.
  EFI_STATUS Delete(const CHAR16 *Name, const EFI_GUID &Guid = kVendor)
  {
    return Rt_->SetVariable(Name, &Guid, 0, 0, nullptr);
  }
  // The value, or nothing when GetVariable fails.
  std::optional<std::string> Get(const CHAR16 *Name, const EFI_GUID &Guid = kVendor, UINT32 *Attributes = nullptr)
  {
    // The first call is a size probe: zero bytes and no buffer must give EFI_BUFFER_TOO_SMALL and
    // leave the needed size in Size. Any other status, a missing variable or an injected fault
    // alike, comes back as nothing, so tests that care about the status call the table directly.
    UINTN Size = 0;
    UINT32 Ignored = 0;
    if (Rt_->GetVariable(Name, &Guid, &Ignored, &Size, nullptr) != EFI_BUFFER_TOO_SMALL) {
      return std::nullopt;
    }
    std::string Value(Size, '\0');
    // Only this second call fills the caller's Attributes; when the probe fails they keep the
    // value they had.
    if (Rt_->GetVariable(Name, &Guid, Attributes, &Size, Value.data()) != EFI_SUCCESS) {
      return std::nullopt;
    }
    return Value;
  }
  // Every variable by enumeration, in its order, with buffers grown only on demand.
  std::vector<Key> Enumerate()
  {
    std::vector<Key> Found;
    // An empty name starts the walk. From then on Name and Guid are both the result of one call
    // and the starting point of the next, so neither may be reset inside the loop.
    std::vector<CHAR16> Name(1, 0);
    EFI_GUID Guid{};
    while (true) {
      UINTN Size = Name.size() * sizeof(CHAR16);
      EFI_STATUS Status = Rt_->GetNextVariableName(&Size, Name.data(), &Guid);
      if (Status == EFI_BUFFER_TOO_SMALL) {
        EXPECT_GT(Size, Name.size() * sizeof(CHAR16));
        // resize keeps the characters already there. They are the previous variable's name, which
        // the repeated call needs in order to continue from the same place.
        Name.resize(Size / sizeof(CHAR16), 0);
        Status = Rt_->GetNextVariableName(&Size, Name.data(), &Guid);
      }
      if (Status == EFI_NOT_FOUND) {
        return Found;
      }
      EXPECT_EQ(Status, EFI_SUCCESS);
      // EXPECT_EQ does not leave the function, so without this return a lasting error would keep
      // the loop running forever.
      if (Status != EFI_SUCCESS) {
        return Found;
      }
      const std::u16string Text(Name.data());
      // The returned size is in bytes and includes the terminator: a name of three characters
      // gives 8.
      EXPECT_EQ(Size, (Text.size() + 1) * sizeof(CHAR16));
      Found.push_back({Text, GuidBytes(Guid)});
    }
  }
  EFI_STATUS Query(UINT32 Attributes, UINT64 &Remaining)
  {
    UINT64 Maximum = 0;
    UINT64 MaxVariable = 0;
    return Rt_->QueryVariableInfo(Attributes, &Maximum, &Remaining, &MaxVariable);
  }

private:
  EFI_RUNTIME_SERVICES *Rt_;
};

class VariablesTest : public BoardTest {
protected:
  // Makes a new wrapper on each call, so it uses the runtime table of the present board. A wrapper
  // kept in a local variable belongs to the board it was made from and must not be used after
  // RestartBoard.
  VariableCalls V() { return VariableCalls(Rt()); }
  std::filesystem::path Store() const { return StateDir() / Variables::kStoreFileName; }
};

// What one variable is expected to cost in its store: a fixed overhead, the name with its
// terminator in 16-bit characters, and the data. For "Kept" with 100 bytes of data that is the
// overhead + 10 + 100.
UINT64 RecordSize(const std::u16string &Name, size_t DataSize)
{
  return Variables::kRecordOverhead + (Name.size() + 1) * sizeof(CHAR16) + DataSize;
}

// ---- SetVariable attribute rules

struct SetCase {
  // One SetVariable call with the state before and after it. Data and Size are separate fields so
  // that a case can pass a size that does not fit the buffer, such as NULL with 3.
  const char *Label;
  UINT32 ExistingAttributes; // 0: no variable before the call; otherwise "old" with these
  const CHAR16 *Name;
  UINT32 Attributes;
  const char *Data; // nullptr passes a NULL buffer
  UINTN Size;
  EFI_STATUS Expected;
  const char *ExpectedValue; // nullptr: the variable does not exist afterwards
  UINT32 ExpectedAttributes;
};

// The expected attributes leave out APPEND, since it describes the write and is not stored with
// the variable. Where a call is refused on an existing variable, the row expects "old" with its
// first attributes, which shows that nothing was half changed.
constexpr SetCase kSetCases[] = {
    {"boot service only creates", 0, u"Var", BS, "new", 3, EFI_SUCCESS, "new", BS},
    {"runtime with boot service creates", 0, u"Var", BS | RT, "new", 3, EFI_SUCCESS, "new", BS | RT},
    {"non-volatile creates", 0, u"Var", NV | BS | RT, "new", 3, EFI_SUCCESS, "new", NV | BS | RT},
    {"runtime without boot service is refused", 0, u"Var", RT, "new", 3, EFI_INVALID_PARAMETER, nullptr, 0},
    {"non-volatile runtime without boot service is refused", 0, u"Var", NV | RT, "new", 3, EFI_INVALID_PARAMETER,
     nullptr, 0},
    {"authenticated write is unsupported", 0, u"Var", NV | BS | EFI_VARIABLE_AUTHENTICATED_WRITE_ACCESS, "new", 3,
     EFI_UNSUPPORTED, nullptr, 0},
    {"time-based authenticated write is unsupported", 0, u"Var",
     NV | BS | EFI_VARIABLE_TIME_BASED_AUTHENTICATED_WRITE_ACCESS, "new", 3, EFI_UNSUPPORTED, nullptr, 0},
    {"enhanced authenticated access is unsupported", 0, u"Var", NV | BS | EFI_VARIABLE_ENHANCED_AUTHENTICATED_ACCESS,
     "new", 3, EFI_UNSUPPORTED, nullptr, 0},
    {"unknown attribute bit is refused", 0, u"Var", BS | 0x100, "new", 3, EFI_INVALID_PARAMETER, nullptr, 0},
    {"hardware error record with all access creates", 0, u"Var", HR | NV | BS | RT, "new", 3, EFI_SUCCESS, "new",
     HR | NV | BS | RT},
    {"hardware error record without runtime is refused", 0, u"Var", HR | NV | BS, "new", 3, EFI_INVALID_PARAMETER,
     nullptr, 0},
    {"empty name is refused", 0, u"", BS, "new", 3, EFI_INVALID_PARAMETER, nullptr, 0},
    {"NULL data with a size is refused", 0, u"Var", BS, nullptr, 3, EFI_INVALID_PARAMETER, nullptr, 0},
    {"NULL data with a size keeps the old value", BS, u"Var", BS, nullptr, 3, EFI_INVALID_PARAMETER, "old", BS},
    {"overwrite with the same attributes", BS, u"Var", BS, "newer", 5, EFI_SUCCESS, "newer", BS},
    {"overwrite adding non-volatile is refused", BS, u"Var", NV | BS, "new", 3, EFI_INVALID_PARAMETER, "old", BS},
    {"overwrite adding runtime is refused", NV | BS, u"Var", NV | BS | RT, "new", 3, EFI_INVALID_PARAMETER, "old",
     NV | BS},
    {"overwrite dropping non-volatile is refused", NV | BS | RT, u"Var", BS | RT, "new", 3, EFI_INVALID_PARAMETER,
     "old", NV | BS | RT},
    {"size zero deletes", BS, u"Var", BS, "", 0, EFI_SUCCESS, nullptr, 0},
    {"size zero deletes a non-volatile variable", NV | BS, u"Var", NV | BS, "", 0, EFI_SUCCESS, nullptr, 0},
    {"no access attributes delete", NV | BS | RT, u"Var", 0, "new", 3, EFI_SUCCESS, nullptr, 0},
    {"non-volatile alone deletes", NV | BS, u"Var", NV, "new", 3, EFI_SUCCESS, nullptr, 0},
    {"size zero with other attributes is refused", BS, u"Var", NV | BS, "", 0, EFI_INVALID_PARAMETER, "old", BS},
    {"deleting a missing variable is not found", 0, u"Var", BS, "", 0, EFI_NOT_FOUND, nullptr, 0},
    {"no access attributes on a missing variable is not found", 0, u"Var", 0, "new", 3, EFI_NOT_FOUND, nullptr, 0},
    {"append extends the value", BS, u"Var", BS | APPEND, "+more", 5, EFI_SUCCESS, "old+more", BS},
    {"append extends a non-volatile value", NV | BS, u"Var", NV | BS | APPEND, "+more", 5, EFI_SUCCESS, "old+more",
     NV | BS},
    {"append creates a missing variable", 0, u"Var", BS | APPEND, "first", 5, EFI_SUCCESS, "first", BS},
    {"append of nothing changes nothing", BS, u"Var", BS | APPEND, "", 0, EFI_SUCCESS, "old", BS},
    {"append of nothing does not create", 0, u"Var", BS | APPEND, "", 0, EFI_SUCCESS, nullptr, 0},
    {"append with other attributes is refused", BS | RT, u"Var", BS | APPEND, "+more", 5, EFI_INVALID_PARAMETER, "old",
     BS | RT},
    {"append of runtime without boot service is refused", BS, u"Var", RT | APPEND, "+more", 5, EFI_INVALID_PARAMETER,
     "old", BS},
};

TEST_F(VariablesTest, SetVariableFollowsAttributeRules)
{
  for (const SetCase &Case : kSetCases) {
    SCOPED_TRACE(Case.Label);
    // The restart clears volatile variables of the previous case; a non-volatile "Var" would
    // survive it, hence the delete that follows. That delete's status is ignored because often
    // there is nothing to delete.
    RestartBoard();
    VariableCalls Calls = V();
    Calls.Delete(u"Var");
    if (Case.ExistingAttributes != 0) {
      ASSERT_EQ(Calls.Set(u"Var", Case.ExistingAttributes, "old"), EFI_SUCCESS);
    }
    // Calls the table directly because Calls.Set derives the size from the string and turns an
    // empty value into NULL, while the cases need both exactly as written.
    EXPECT_EQ(Rt()->SetVariable(Case.Name, &kVendor, Case.Attributes, Case.Size, Case.Data), Case.Expected);
    UINT32 Attributes = 0;
    // Reads "Var" even in the case that writes to the empty name, where it must still be missing.
    const auto Value = Calls.Get(u"Var", kVendor, &Attributes);
    if (Case.ExpectedValue == nullptr) {
      EXPECT_FALSE(Value.has_value());
      continue;
    }
    ASSERT_TRUE(Value.has_value());
    EXPECT_EQ(*Value, Case.ExpectedValue);
    EXPECT_EQ(Attributes, Case.ExpectedAttributes);
    // A non-volatile result is what the next start sees.
    if ((Case.ExpectedAttributes & NV) != 0) {
      RestartBoard();
      // V() is called again here because Calls still points at the table of the board that was
      // just destroyed.
      EXPECT_EQ(V().Get(u"Var"), std::optional<std::string>(Case.ExpectedValue));
    }
  }
}

TEST_F(VariablesTest, SetVariableRefusesNullNameOrGuid)
{
  EXPECT_EQ(Rt()->SetVariable(nullptr, &kVendor, BS, 1, "x"), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Rt()->SetVariable(u"Var", nullptr, BS, 1, "x"), EFI_INVALID_PARAMETER);
  // Enumerating shows that a refused call did not leave a variable behind under some other name or
  // GUID.
  EXPECT_EQ(V().Enumerate().size(), 0u);
}

TEST_F(VariablesTest, SameNameUnderTwoGuidsAreTwoVariables)
{
  VariableCalls Calls = V();
  ASSERT_EQ(Calls.Set(u"Var", BS, "one", kVendor), EFI_SUCCESS);
  // The two variables also differ in attributes, so they live in different stores; the name alone
  // must not connect them on a write, a read or a delete.
  ASSERT_EQ(Calls.Set(u"Var", NV | BS, "two", kOtherVendor), EFI_SUCCESS);
  EXPECT_EQ(Calls.Get(u"Var", kVendor), "one");
  EXPECT_EQ(Calls.Get(u"Var", kOtherVendor), "two");
  ASSERT_EQ(Calls.Delete(u"Var", kVendor), EFI_SUCCESS);
  EXPECT_FALSE(Calls.Get(u"Var", kVendor).has_value());
  EXPECT_EQ(Calls.Get(u"Var", kOtherVendor), "two");
}

// ---- GetVariable size probes

TEST_F(VariablesTest, GetVariableReportsSizeAndAttributesWhenBufferTooSmall)
{
  const std::string Value = "hello world";
  ASSERT_EQ(V().Set(u"Greeting", BS | RT, Value), EFI_SUCCESS);

  // Size is what the caller passes in and ExpectedSize what it holds afterwards. NullData passes
  // no buffer.
  struct Probe {
    const char *Label;
    UINTN Size;
    bool NullData;
    EFI_STATUS Expected;
    UINTN ExpectedSize;
  };
  // The value has 11 bytes. NULL with size 0 is a proper probe, but NULL with any other size is an
  // invalid parameter, and the size then stays as the caller gave it: 1 remains 1 and does not
  // become 11.
  const Probe Probes[] = {
      {"size zero probe", 0, true, EFI_BUFFER_TOO_SMALL, Value.size()},
      {"one byte short", Value.size() - 1, false, EFI_BUFFER_TOO_SMALL, Value.size()},
      {"exact size", Value.size(), false, EFI_SUCCESS, Value.size()},
      {"larger buffer", Value.size() + 9, false, EFI_SUCCESS, Value.size()},
      {"NULL data with a size", Value.size(), true, EFI_INVALID_PARAMETER, Value.size()},
      {"NULL data with a small size", 1, true, EFI_INVALID_PARAMETER, 1},
  };
  for (const Probe &P : Probes) {
    SCOPED_TRACE(P.Label);
    // The fill shows how far the call wrote. It must be longer than the largest size probed, 11 +
    // 9 = 20.
    std::string Buffer(32, '#');
    UINTN Size = P.Size;
    UINT32 Attributes = 0;
    EXPECT_EQ(Rt()->GetVariable(u"Greeting", &kVendor, &Attributes, &Size, P.NullData ? nullptr : Buffer.data()),
              P.Expected);
    EXPECT_EQ(Size, P.ExpectedSize);
    if (P.Expected == EFI_INVALID_PARAMETER) {
      continue;
    }
    EXPECT_EQ(Attributes, BS | RT);
    if (P.Expected == EFI_SUCCESS) {
      EXPECT_EQ(Buffer.substr(0, Value.size()), Value);
      // Bytes after the value stay untouched even when the caller's buffer has room for more.
      EXPECT_EQ(Buffer.substr(Value.size()), std::string(32 - Value.size(), '#'));
    } else {
      // A buffer that is too small receives no part of the value, although size and attributes are
      // reported.
      EXPECT_EQ(Buffer, std::string(32, '#'));
    }
  }
}

TEST_F(VariablesTest, GetVariableRefusesBadArgumentsAndMissesUnknownNames)
{
  ASSERT_EQ(V().Set(u"Known", BS, "v"), EFI_SUCCESS);
  char Buffer[8];
  struct Case {
    const char *Label;
    const CHAR16 *Name;
    const EFI_GUID *Guid;
    bool NullSize;
    EFI_STATUS Expected;
  };
  // An empty name is merely not found here, whereas SetVariable refuses it as an invalid
  // parameter. Names are compared with case.
  const Case Cases[] = {
      {"NULL name", nullptr, &kVendor, false, EFI_INVALID_PARAMETER},
      {"NULL GUID", u"Known", nullptr, false, EFI_INVALID_PARAMETER},
      {"NULL size", u"Known", &kVendor, true, EFI_INVALID_PARAMETER},
      {"unknown name", u"Unknown", &kVendor, false, EFI_NOT_FOUND},
      {"known name, other GUID", u"Known", &kOtherVendor, false, EFI_NOT_FOUND},
      {"name differing in case", u"known", &kVendor, false, EFI_NOT_FOUND},
      {"empty name", u"", &kVendor, false, EFI_NOT_FOUND},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Label);
    // Size is set again for each case because the call may write to it.
    UINTN Size = sizeof(Buffer);
    EXPECT_EQ(Rt()->GetVariable(C.Name, C.Guid, nullptr, C.NullSize ? nullptr : &Size, Buffer), C.Expected);
  }
}

// ---- Enumeration

TEST_F(VariablesTest, GetNextVariableNameVisitsEveryVariableOnceWithGrowingBuffers)
{
  std::set<Key> Created;
  for (unsigned Index = 0; Index < 60; Index++) {
    // Names of very different lengths, so that the buffer keeps growing.
    std::u16string Name = u"V" + std::u16string(Index % 17, u'a' + char16_t(Index % 26));
    Name += char16_t(u'0' + Index % 10);
    // The last two characters encode Index % 10 and Index / 10, which keeps the 60 names distinct:
    // 0 gives "V0A" and 17 gives "V7B", both without any filler between.
    Name += char16_t(u'A' + Index / 10);
    // Mixing GUIDs and attributes makes the walk cross between vendors and between the volatile
    // and non-volatile stores.
    const EFI_GUID &Guid = Index % 3 == 0 ? kOtherVendor : kVendor;
    const UINT32 Attributes = Index % 2 == 0 ? NV | BS : BS | RT;
    ASSERT_EQ(V().Set(Name.c_str(), Attributes, "value" + std::to_string(Index), Guid), EFI_SUCCESS);
    Created.insert({Name, GuidBytes(Guid)});
  }
  // This is index 0, which is divisible by 3 and so was created under kOtherVendor. A deleted
  // variable must not turn up in the walk.
  ASSERT_EQ(V().Delete(u"V0A", kOtherVendor), EFI_SUCCESS);
  Created.erase({u"V0A", GuidBytes(kOtherVendor)});

  const std::vector<Key> Found = V().Enumerate();
  // The count has to be compared as well: turning Found into a set would hide a variable that was
  // visited twice.
  EXPECT_EQ(Found.size(), Created.size());
  EXPECT_EQ(std::set<Key>(Found.begin(), Found.end()), Created);
}

TEST_F(VariablesTest, GetNextVariableNameReportsTheSizeItNeeds)
{
  ASSERT_EQ(V().Set(u"Sized", BS, "v"), EFI_SUCCESS);
  struct Case {
    UINTN Size;
    EFI_STATUS Expected;
  };
  // The call's buffer holds the empty name that starts the walk; "Sized" needs 12 bytes.
  const Case Cases[] = {{2, EFI_BUFFER_TOO_SMALL}, {11, EFI_BUFFER_TOO_SMALL}, {12, EFI_SUCCESS}, {40, EFI_SUCCESS}};
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Size);
    CHAR16 Name[20] = {};
    EFI_GUID Guid{};
    UINTN Size = C.Size;
    EXPECT_EQ(Rt()->GetNextVariableName(&Size, Name, &Guid), C.Expected);
    // Five characters and a terminator make 12 bytes. The call reports this both when it fails and
    // when the buffer is larger, as with 40.
    EXPECT_EQ(Size, 12u);
    if (C.Expected == EFI_SUCCESS) {
      EXPECT_EQ(std::u16string(Name), u"Sized");
      EXPECT_EQ(GuidBytes(Guid), GuidBytes(kVendor));
    } else {
      // On a short buffer the name stays empty, so the same buffer can be grown and used to repeat
      // the call.
      EXPECT_EQ(Name[0], 0);
    }
  }
}

TEST_F(VariablesTest, GetNextVariableNameRefusesNamesThatAreNotVariables)
{
  ASSERT_EQ(V().Set(u"First", BS, "1"), EFI_SUCCESS);
  ASSERT_EQ(V().Set(u"Last", BS, "2"), EFI_SUCCESS);
  // The starting point of one step of the walk. A Size of 0 is replaced by the name's own size, so
  // a true size of zero is written as 1 and translated in the loop.
  struct Case {
    const char *Label;
    std::u16string Name;
    UINTN Size; // 0: exactly the name with its terminator
    const EFI_GUID *Guid;
    EFI_STATUS Expected;
  };
  const Case Cases[] = {
      {"unknown name", u"Nobody", 0, &kVendor, EFI_INVALID_PARAMETER},
      {"known name under another GUID", u"First", 0, &kOtherVendor, EFI_INVALID_PARAMETER},
      {"name not terminated within the size", u"First", 10, &kVendor, EFI_INVALID_PARAMETER},
      {"size of zero", u"", 1, &kVendor, EFI_INVALID_PARAMETER},
      {"the last variable ends the walk", u"Last", 0, &kVendor, EFI_NOT_FOUND},
      {"a known name continues", u"First", 0, &kVendor, EFI_SUCCESS},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Label);
    std::vector<CHAR16> Buffer(C.Name.begin(), C.Name.end());
    // The buffer is filled with zeros beyond the name, so only Size decides whether the terminator
    // counts. "First" with Size 10 covers its five characters and stops just before the
    // terminator, which must be refused.
    Buffer.resize(16, 0);
    UINTN Size = C.Size != 0 ? C.Size : (C.Name.size() + 1) * sizeof(CHAR16);
    if (C.Size == 1) {
      Size = 0;
    }
    // A copy, because the call writes the next variable's GUID through this pointer and kVendor is
    // constant.
    EFI_GUID Guid = *C.Guid;
    EXPECT_EQ(Rt()->GetNextVariableName(&Size, Buffer.data(), &Guid), C.Expected);
  }
  CHAR16 Name[8] = {};
  EFI_GUID Guid{};
  UINTN Size = sizeof(Name);
  // Each of these calls has one NULL pointer and otherwise valid arguments with an empty name,
  // which alone would start a walk.
  EXPECT_EQ(Rt()->GetNextVariableName(nullptr, Name, &Guid), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Rt()->GetNextVariableName(&Size, nullptr, &Guid), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Rt()->GetNextVariableName(&Size, Name, nullptr), EFI_INVALID_PARAMETER);
}

TEST_F(VariablesTest, EmptyBoardHasNoVariables)
{
  CHAR16 Name[8] = {};
  EFI_GUID Guid{};
  UINTN Size = sizeof(Name);
  // The walk over nothing ends at once with the same status that ends a longer one.
  EXPECT_EQ(Rt()->GetNextVariableName(&Size, Name, &Guid), EFI_NOT_FOUND);
}

// ---- Accounting and full stores

TEST_F(VariablesTest, QueryVariableInfoCountsEachStoreSeparately)
{
  VariableCalls Calls = V();
  UINT64 NvBefore = 0;
  UINT64 VolatileBefore = 0;
  ASSERT_EQ(Calls.Query(NV | BS, NvBefore), EFI_SUCCESS);
  ASSERT_EQ(Calls.Query(BS, VolatileBefore), EFI_SUCCESS);
  // With no variables yet, both stores report their full capacity, so later differences are purely
  // the cost of what this test writes.
  EXPECT_EQ(NvBefore, Variables::kStoreCapacity);
  EXPECT_EQ(VolatileBefore, Variables::kStoreCapacity);

  const std::string Value(100, 'n');
  ASSERT_EQ(Calls.Set(u"Kept", NV | BS | RT, Value), EFI_SUCCESS);
  ASSERT_EQ(Calls.Set(u"Passing", BS, std::string(7, 'v')), EFI_SUCCESS);
  UINT64 Nv = 0;
  UINT64 Volatile = 0;
  // The query uses other access bits than the one before: only NV selects the store, so NV | BS
  // and NV | BS | RT must read the same account.
  ASSERT_EQ(Calls.Query(NV | BS | RT, Nv), EFI_SUCCESS);
  ASSERT_EQ(Calls.Query(BS | RT, Volatile), EFI_SUCCESS);
  EXPECT_EQ(NvBefore - Nv, RecordSize(u"Kept", 100));
  EXPECT_EQ(VolatileBefore - Volatile, RecordSize(u"Passing", 7));

  ASSERT_EQ(Calls.Set(u"Kept", NV | BS | RT | APPEND, "12345"), EFI_SUCCESS);
  ASSERT_EQ(Calls.Query(NV | BS, Nv), EFI_SUCCESS);
  // An append is charged for its 5 added bytes only, 105 in place of 100, not for a second record
  // with its own overhead and name.
  EXPECT_EQ(NvBefore - Nv, RecordSize(u"Kept", 105));

  ASSERT_EQ(Calls.Delete(u"Kept"), EFI_SUCCESS);
  ASSERT_EQ(Calls.Query(NV | BS, Nv), EFI_SUCCESS);
  // A delete gives back the whole record, including its overhead and name.
  EXPECT_EQ(Nv, NvBefore);

  UINT64 Maximum = 0;
  UINT64 Remaining = 0;
  UINT64 MaxVariable = 0;
  ASSERT_EQ(Rt()->QueryVariableInfo(BS, &Maximum, &Remaining, &MaxVariable), EFI_SUCCESS);
  EXPECT_EQ(Maximum, Variables::kStoreCapacity);
  EXPECT_EQ(MaxVariable, Variables::kMaxVariableSize);
}

TEST_F(VariablesTest, QueryVariableInfoRefusesBadAttributes)
{
  struct Case {
    UINT32 Attributes;
    EFI_STATUS Expected;
  };
  // Refused are sets without boot service access, hardware error records without runtime access,
  // and unknown bits. Authenticated access is known but unsupported, so it has a status of its
  // own. APPEND is accepted beside valid attributes.
  const Case Cases[] = {
      {0, EFI_INVALID_PARAMETER},
      {NV, EFI_INVALID_PARAMETER},
      {RT, EFI_INVALID_PARAMETER},
      {NV | RT, EFI_INVALID_PARAMETER},
      {HR | NV | BS, EFI_INVALID_PARAMETER},
      {BS | 0x200, EFI_INVALID_PARAMETER},
      {NV | BS | EFI_VARIABLE_AUTHENTICATED_WRITE_ACCESS, EFI_UNSUPPORTED},
      {NV | BS | EFI_VARIABLE_TIME_BASED_AUTHENTICATED_WRITE_ACCESS, EFI_UNSUPPORTED},
      {HR | NV | BS | RT, EFI_SUCCESS},
      {NV | BS | APPEND, EFI_SUCCESS},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Attributes);
    UINT64 Remaining = 0;
    EXPECT_EQ(V().Query(C.Attributes, Remaining), C.Expected);
  }
  // A and B only supply valid addresses, so that the one NULL in each call is the reason for the
  // refusal.
  UINT64 A = 0;
  UINT64 B = 0;
  EXPECT_EQ(Rt()->QueryVariableInfo(BS, nullptr, &A, &B), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Rt()->QueryVariableInfo(BS, &A, nullptr, &B), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Rt()->QueryVariableInfo(BS, &A, &B, nullptr), EFI_INVALID_PARAMETER);
}

TEST_F(VariablesTest, OversizedVariableIsRefused)
{
  // The limit covers name and data together. sizeof(u"Big") is 8 with the terminator, so this
  // length reaches the limit exactly, and one more byte, appended or written at once, must be
  // refused.
  const UINT64 Largest = Variables::kMaxVariableSize - sizeof(u"Big");
  EXPECT_EQ(V().Set(u"Big", NV | BS, std::string(Largest, 'b')), EFI_SUCCESS);
  EXPECT_EQ(V().Set(u"Big", NV | BS | APPEND, "x"), EFI_INVALID_PARAMETER);
  EXPECT_EQ(V().Get(u"Big"), std::string(Largest, 'b'));
  // The other GUID makes this a new variable, so the check below can tell a refused creation from
  // a kept old value.
  EXPECT_EQ(V().Set(u"Big", BS, std::string(Largest + 1, 'b'), kOtherVendor), EFI_INVALID_PARAMETER);
  EXPECT_FALSE(V().Get(u"Big", kOtherVendor).has_value());
  // A size far beyond any store is refused without reading the caller's buffer past its end.
  const char Small[4] = {};
  EXPECT_EQ(Rt()->SetVariable(u"Huge", &kVendor, BS, UINTN(1) << 40, Small), EFI_INVALID_PARAMETER);
  // The largest size would wrap around if the name's 10 bytes were added before the comparison,
  // ending up as 9 and seeming to fit.
  EXPECT_EQ(Rt()->SetVariable(u"Huge", &kVendor, BS, ~UINTN(0), Small), EFI_INVALID_PARAMETER);
}

TEST_F(VariablesTest, FullStoreRefusesWriteAndKeepsOldValue)
{
  // The same steps run on the non-volatile and then on the volatile store, which have separate
  // accounts but must behave alike when full.
  for (const UINT32 Store : {NV | BS, BS}) {
    SCOPED_TRACE(Store);
    // The non-volatile round leaves a full store on disk. Without removing it, the next round
    // would load it and its write to the other store at the end would find no room.
    std::filesystem::remove_all(StateDir());
    RestartBoard();
    VariableCalls Calls = V();
    ASSERT_EQ(Calls.Set(u"Old", Store, "old value"), EFI_SUCCESS);
    // Fill the store exactly: chunks, then one variable that takes the rest.
    UINT64 Remaining = 0;
    unsigned Index = 0;
    while (true) {
      ASSERT_EQ(Calls.Query(Store, Remaining), EFI_SUCCESS);
      const std::u16string Name = u"Fill" + std::u16string(1, char16_t(u'A' + Index++));
      const UINT64 Chunk = 16 * 1024;
      // A whole chunk is written only while more than that record's cost remains. Otherwise the
      // data is what remains less the overhead and the name, so that the last record uses up the
      // store to the byte.
      if (Remaining <= Chunk + RecordSize(Name, 0)) {
        ASSERT_EQ(Calls.Set(Name.c_str(), Store, std::string(Remaining - RecordSize(Name, 0), 'f')), EFI_SUCCESS);
        break;
      }
      ASSERT_EQ(Calls.Set(Name.c_str(), Store, std::string(Chunk, 'f')), EFI_SUCCESS);
    }
    ASSERT_EQ(Calls.Query(Store, Remaining), EFI_SUCCESS);
    EXPECT_EQ(Remaining, 0u);

    // The store has no byte left, so growing "Old" by one byte, replacing its 9 bytes with 17, and
    // adding a new record must fail in the same way.
    EXPECT_EQ(Calls.Set(u"Old", Store | APPEND, "!"), EFI_OUT_OF_RESOURCES);
    EXPECT_EQ(Calls.Set(u"Old", Store, "old value, longer"), EFI_OUT_OF_RESOURCES);
    EXPECT_EQ(Calls.Set(u"New", Store, "n"), EFI_OUT_OF_RESOURCES);
    EXPECT_EQ(Calls.Get(u"Old"), "old value");
    EXPECT_FALSE(Calls.Get(u"New").has_value());
    // The same size still fits, and so does a smaller one.
    EXPECT_EQ(Calls.Set(u"Old", Store, "new value"), EFI_SUCCESS);
    EXPECT_EQ(Calls.Set(u"Old", Store, "short"), EFI_SUCCESS);
    // A write that replaces a value is measured against the space its old record gives up;
    // otherwise nothing could be overwritten in a full store.
    EXPECT_EQ(Calls.Get(u"Old"), "short");
    // The other store is not affected.
    const UINT32 Other = Store == BS ? NV | BS : BS;
    EXPECT_EQ(Calls.Set(u"Elsewhere", Other, "e"), EFI_SUCCESS);
    if ((Store & NV) != 0) {
      // Only the non-volatile store can show that the last accepted value, and not a refused one,
      // reached the disk.
      RestartBoard();
      EXPECT_EQ(V().Get(u"Old"), "short");
    }
  }
}

// ---- Persistence

TEST_F(VariablesTest, NonVolatileVariablesSurviveRestartAndVolatileOnesDoNot)
{
  VariableCalls Calls = V();
  // The length is given explicitly because the value has a zero byte in the middle, where a plain
  // C string would end. It must come back with all three bytes.
  ASSERT_EQ(Calls.Set(u"Boot", NV | BS | RT, std::string("\x01\x00\x02", 3)), EFI_SUCCESS);
  ASSERT_EQ(Calls.Set(u"Setup", NV | BS, "setting", kOtherVendor), EFI_SUCCESS);
  ASSERT_EQ(Calls.Set(u"Gone", NV | BS, "to delete"), EFI_SUCCESS);
  ASSERT_EQ(Calls.Set(u"Scratch", BS | RT, "volatile"), EFI_SUCCESS);
  ASSERT_EQ(Calls.Set(u"Error", HR | NV | BS | RT, "record"), EFI_SUCCESS);
  ASSERT_EQ(Calls.Delete(u"Gone"), EFI_SUCCESS);
  // Changes "Setup" after later variables were created. The order checked below still has it
  // second, so an append must keep a variable in its place.
  ASSERT_EQ(Calls.Set(u"Setup", NV | BS | APPEND, "+", kOtherVendor), EFI_SUCCESS);

  RestartBoard();
  struct Expect {
    const CHAR16 *Name;
    const EFI_GUID *Guid;
    std::optional<std::string> Value;
    UINT32 Attributes;
  };
  const Expect Expected[] = {
      {u"Boot", &kVendor, std::string("\x01\x00\x02", 3), NV | BS | RT},
      {u"Setup", &kOtherVendor, "setting+", NV | BS},
      {u"Error", &kVendor, "record", HR | NV | BS | RT},
      {u"Gone", &kVendor, std::nullopt, 0},
      {u"Scratch", &kVendor, std::nullopt, 0},
  };
  for (const Expect &E : Expected) {
    SCOPED_TRACE(std::string(E.Name, E.Name + std::char_traits<char16_t>::length(E.Name)));
    UINT32 Attributes = 0;
    // Rows without a value compare against an empty optional, so the same line checks that the
    // deleted and the volatile variable are gone.
    EXPECT_EQ(V().Get(E.Name, *E.Guid, &Attributes), E.Value);
    if (E.Value) {
      EXPECT_EQ(Attributes, E.Attributes);
    }
  }
  // Enumeration keeps the order of creation across the restart.
  const std::vector<Key> Order = {
      {u"Boot", GuidBytes(kVendor)}, {u"Setup", GuidBytes(kOtherVendor)}, {u"Error", GuidBytes(kVendor)}};
  EXPECT_EQ(V().Enumerate(), Order);
  // The new store is first written under this name; after successful writes no such file may be
  // left behind.
  EXPECT_FALSE(std::filesystem::exists(Store().string() + ".tmp"));
}

TEST_F(VariablesTest, MissingStateFolderIsCreated)
{
  std::filesystem::remove_all(StateDir());
  // The board has to make the folder itself, since RestartBoard only passes on the path of the
  // folder that was removed.
  RestartBoard();
  ASSERT_EQ(V().Set(u"Var", NV | BS, "v"), EFI_SUCCESS);
  EXPECT_TRUE(std::filesystem::exists(Store()));
  RestartBoard();
  EXPECT_EQ(V().Get(u"Var"), "v");
}

// ---- Damaged stores

void FixChecksum(std::vector<UINT8> &Contents)
{
  // The last four bytes of the store hold the CRC-32 of everything before them. Damages that call
  // this reach the checks behind the checksum; without it they would be refused for the checksum
  // alone and the check they are meant for would not run.
  const UINT32 Crc = Platform::Crc32(Contents.data(), Contents.size() - 4);
  std::memcpy(Contents.data() + Contents.size() - 4, &Crc, 4);
}

// A way to spoil the bytes of a valid store. Apply works on the contents in memory and may change
// their length.
struct Damage {
  const char *Label;
  void (*Apply)(std::vector<UINT8> &Contents);
};

// The store has a header of 16 bytes; its first record's name size is at 36, data size at 40.
constexpr Damage kDamages[] = {
    {"bad magic", [](std::vector<UINT8> &C) { C[0] ^= 0xFF; }},
    {"bad version",
     [](std::vector<UINT8> &C) {
       // The version is at offset 8. With the checksum put right, it is the only thing wrong with
       // the file.
       C[8] = 9;
       FixChecksum(C);
     }},
    {"flipped data byte", [](std::vector<UINT8> &C) { C[C.size() - 6] ^= 0x01; }},
    {"truncated", [](std::vector<UINT8> &C) { C.resize(C.size() - 7); }},
    {"cut in the header", [](std::vector<UINT8> &C) { C.resize(10); }},
    {"empty file", [](std::vector<UINT8> &C) { C.clear(); }},
    {"record overrunning the file",
     [](std::vector<UINT8> &C) {
       // Little-endian F0 7F makes the data size 0x7FF0 = 32752, far more than the file has left.
       C[40] = 0xF0;
       C[41] = 0x7F;
       FixChecksum(C);
     }},
    {"odd name size",
     [](std::vector<UINT8> &C) {
       // "Precious" with its terminator takes 18 bytes; 19 cannot be a whole number of 16-bit
       // characters.
       C[36] += 1;
       FixChecksum(C);
     }},
    {"more records than present",
     [](std::vector<UINT8> &C) {
       // The record count is at offset 12. It goes from 1 to 2 while the file still holds one
       // record.
       C[12] += 1;
       FixChecksum(C);
     }},
    {"trailing bytes",
     [](std::vector<UINT8> &C) {
       // The extra bytes go in before the checksum, so it covers them and they sit between the
       // last record and the end.
       C.insert(C.end() - 4, 3, 0xAA);
       FixChecksum(C);
     }},
    {"volatile attributes",
     [](std::vector<UINT8> &C) {
       // The attributes of the first record are at offset 32. Without NV the record could not have
       // come from a non-volatile write.
       C[32] = BS;
       FixChecksum(C);
     }},
    {"more than the store holds",
     [](std::vector<UINT8> &C) {
       // Nine records of 30,000 bytes each, every one valid: together past the capacity.
       std::vector<UINT8> Grown(C.begin(), C.begin() + 16);
       const UINT32 Records = 9;
       std::memcpy(Grown.data() + 12, &Records, 4);
       for (UINT32 Index = 0; Index < Records; Index++) {
         // Copies the 20 bytes before the sizes, attributes included, from the genuine record.
         // With 8 bytes of sizes, 6 of name and 30000 of data, one record takes 30034 bytes and
         // nine take 270306.
         Grown.insert(Grown.end(), C.begin() + 16, C.begin() + 36);
         const UINT32 NameSize = 6;
         const UINT32 DataSize = 30000;
         const UINT8 *Sizes[] = {reinterpret_cast<const UINT8 *>(&NameSize),
                                 reinterpret_cast<const UINT8 *>(&DataSize)};
         for (const UINT8 *Size : Sizes) {
           Grown.insert(Grown.end(), Size, Size + 4);
         }
         // The digit makes the names V0 to V8, so the records are not duplicates and only their
         // sum is at fault.
         const char16_t Name[3] = {u'V', char16_t(u'0' + Index), 0};
         Grown.insert(Grown.end(), reinterpret_cast<const UINT8 *>(Name), reinterpret_cast<const UINT8 *>(Name) + 6);
         Grown.insert(Grown.end(), DataSize, UINT8(Index));
       }
       // Room for the checksum, which FixChecksum writes over these four bytes.
       Grown.insert(Grown.end(), 4, 0);
       C = Grown;
       FixChecksum(C);
     }},
};

TEST_F(VariablesTest, DamagedStoreIsSetAsideAndBoardStartsEmpty)
{
  for (const Damage &D : kDamages) {
    SCOPED_TRACE(D.Label);
    // Also removes the file set aside in the previous round. If it stayed, the next one would get
    // a numbered name and the check of ".corrupt" would read the wrong file.
    std::filesystem::remove_all(StateDir());
    RestartBoard();
    ASSERT_EQ(V().Set(u"Precious", NV | BS, "keep me"), EFI_SUCCESS);
    std::vector<UINT8> Contents = ReadFile(Store());
    // The damages write at fixed offsets up to 41 and count back from the end, so the file must be
    // longer than its header and the fixed part of the first record.
    ASSERT_GT(Contents.size(), 44u);
    D.Apply(Contents);
    WriteFile(Store(), Contents);

    testing::internal::CaptureStderr();
    RestartBoard();
    const std::string Errors = testing::internal::GetCapturedStderr();
    EXPECT_NE(Errors.find("damaged"), std::string::npos) << Errors;
    // One damaged store gives exactly one line of output, however many things are wrong with it.
    EXPECT_EQ(std::count(Errors.begin(), Errors.end(), '\n'), 1) << Errors;

    EXPECT_FALSE(V().Get(u"Precious").has_value());
    EXPECT_TRUE(V().Enumerate().empty());
    const std::filesystem::path Aside = Store().string() + ".corrupt";
    ASSERT_TRUE(std::filesystem::exists(Aside));
    // The file set aside must have the damaged bytes unchanged, so that nothing of the user's data
    // is lost by the refusal.
    EXPECT_EQ(ReadFile(Aside), Contents);
    EXPECT_FALSE(std::filesystem::exists(Store()));

    // The board goes on: a new store is written and read back.
    ASSERT_EQ(V().Set(u"Fresh", NV | BS, "new"), EFI_SUCCESS);
    testing::internal::CaptureStderr();
    RestartBoard();
    // The second restart must be silent: the replacement store is valid, and the file set aside is
    // not reported again.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(V().Get(u"Fresh"), "new");
  }
}

TEST_F(VariablesTest, SecondDamagedStoreDoesNotReplaceTheFirstOneSetAside)
{
  for (int Round = 0; Round < 2; Round++) {
    ASSERT_EQ(V().Set(u"Var", NV | BS, "round" + std::to_string(Round)), EFI_SUCCESS);
    // The last byte tells the rounds apart. Writing straight to the file replaces the store that
    // the SetVariable call above has just created.
    WriteFile(Store(), {'j', 'u', 'n', 'k', UINT8('0' + Round)});
    testing::internal::CaptureStderr();
    RestartBoard();
    // Ends the capture started above. The text is dropped, but the call is needed because
    // googletest allows one stderr capture at a time.
    testing::internal::GetCapturedStderr();
  }
  EXPECT_EQ(ReadFile(Store().string() + ".corrupt"), (std::vector<UINT8>{'j', 'u', 'n', 'k', '0'}));
  // The second file gets a number, and the first keeps both its name and its contents.
  EXPECT_EQ(ReadFile(Store().string() + ".corrupt.1"), (std::vector<UINT8>{'j', 'u', 'n', 'k', '1'}));
}

// ---- Failed writes

TEST_F(VariablesTest, FailedStoreWriteKeepsOldValueOnDiskAndInMemory)
{
  ASSERT_EQ(V().Set(u"Var", NV | BS, "old"), EFI_SUCCESS);
  ASSERT_EQ(V().Set(u"Other", NV | BS, "other"), EFI_SUCCESS);
  const std::vector<UINT8> Before = ReadFile(Store());
  // A folder where the new store would be written makes the write fail.
  const std::filesystem::path Blocker = Store().string() + ".tmp";
  std::filesystem::create_directory(Blocker);

  struct Case {
    const char *Label;
    const CHAR16 *Name;
    UINT32 Attributes;
    std::string Value;
  };
  // The empty value in the delete row becomes size zero in Set, so four kinds of change go through
  // the same failing write.
  const Case Cases[] = {
      {"overwrite", u"Var", NV | BS, "new"},
      {"append", u"Var", NV | BS | APPEND, "+"},
      {"delete", u"Var", NV | BS, ""},
      {"create", u"Created", NV | BS, "c"},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Label);
    EXPECT_EQ(V().Set(C.Name, C.Attributes, C.Value), EFI_DEVICE_ERROR);
    // The value in memory must not run ahead of the disk: after a failed write the old value is
    // read even before any restart.
    EXPECT_EQ(V().Get(u"Var"), "old");
    EXPECT_FALSE(V().Get(u"Created").has_value());
    // Comparing whole files shows that the store was not touched, not merely that it can still be
    // read.
    EXPECT_EQ(ReadFile(Store()), Before);
  }
  // Volatile variables do not touch the store.
  EXPECT_EQ(V().Set(u"Volatile", BS, "v"), EFI_SUCCESS);

  std::filesystem::remove(Blocker);
  // With the blocker gone, the restart loads the store from disk and must find the same state that
  // memory showed.
  RestartBoard();
  EXPECT_EQ(V().Get(u"Var"), "old");
  EXPECT_EQ(V().Get(u"Other"), "other");
  EXPECT_FALSE(V().Get(u"Created").has_value());
}

TEST_F(VariablesTest, InjectedFaultFailsTheCallAndChangesNothing)
{
  ASSERT_EQ(V().Set(u"Var", NV | BS, "old"), EFI_SUCCESS);
  // The number says which coming call fails, and the fault is used up by it: with 1 the next
  // SetVariable fails and the one after it succeeds.
  B().Faults().Arm("SetVariable", 1, EFI_DEVICE_ERROR);
  EXPECT_EQ(V().Set(u"Var", NV | BS, "new"), EFI_DEVICE_ERROR);
  EXPECT_EQ(V().Get(u"Var"), "old");
  EXPECT_EQ(V().Set(u"Var", NV | BS, "newer"), EFI_SUCCESS);
  EXPECT_EQ(V().Get(u"Var"), "newer");

  // With 2 the next call passes and the one after it fails, so "third" is stored and the delete is
  // not done.
  B().Faults().Arm("SetVariable", 2, EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(V().Set(u"Var", NV | BS, "third"), EFI_SUCCESS);
  EXPECT_EQ(V().Delete(u"Var"), EFI_OUT_OF_RESOURCES);
  RestartBoard();
  EXPECT_EQ(V().Get(u"Var"), "third");

  B().Faults().Arm("GetVariable", 1, EFI_DEVICE_ERROR);
  char Buffer[8];
  UINTN Size = sizeof(Buffer);
  // Called directly because Get would turn the injected error into a missing value and hide the
  // status.
  EXPECT_EQ(Rt()->GetVariable(u"Var", &kVendor, nullptr, &Size, Buffer), EFI_DEVICE_ERROR);
  EXPECT_EQ(V().Get(u"Var"), "third");

  B().Faults().Arm("QueryVariableInfo", 1, EFI_UNSUPPORTED);
  UINT64 Remaining = 0;
  EXPECT_EQ(V().Query(BS, Remaining), EFI_UNSUPPORTED);
  EXPECT_EQ(V().Query(BS, Remaining), EFI_SUCCESS);
}

// ---- Kills

// The stream of writes a child makes: names and values from the counter, with
// overwrites (few names) and deletes.
struct Write {
  std::u16string Name;
  bool Delete;
  std::string Value;
};

// Depends on nothing but Counter, so the parent can work out what the child wrote. The name
// repeats after 19 counters and each ninth write is a delete. Counter 1 writes "KillH" with "value
// 1" and 37 times 'b'; counter 8 deletes "KillS", which no earlier counter has written.
Write WriteAt(unsigned Counter)
{
  Write W;
  W.Name = u"Kill" + std::u16string(1, char16_t(u'A' + Counter * 7 % 19));
  W.Delete = Counter % 9 == 8;
  W.Value = "value " + std::to_string(Counter) + std::string(Counter * 37 % 500, char('a' + Counter % 26));
  return W;
}

using Model = std::map<std::u16string, std::string>;

// Replays the first Count writes, counters 0 to Count - 1, on a plain map. The result is what the
// store should hold after that many acknowledged calls.
Model ModelAfter(unsigned Count)
{
  Model State;
  for (unsigned Counter = 0; Counter < Count; Counter++) {
    const Write W = WriteAt(Counter);
    if (W.Delete) {
      State.erase(W.Name);
    } else {
      State[W.Name] = W.Value;
    }
  }
  return State;
}

// The child's side of the kill test: it writes to its own board and reports a counter through Pipe
// after the call for it has returned. It never returns to the test; exit code 2 means a failed
// SetVariable and 3 a failed report.
[[noreturn]] void RunWriter(const std::filesystem::path &StateDir, int Pipe)
{
  BoardOptions Options;
  Options.StateDir = StateDir;
  Options.ManualClock = true;
  Board Child(Options);
  EFI_RUNTIME_SERVICES *Rt = Child.RuntimeServices();
  for (unsigned Counter = 0; Counter < 1000000; Counter++) {
    const Write W = WriteAt(Counter);
    const EFI_STATUS Status =
        W.Delete ? Rt->SetVariable(W.Name.c_str(), &kVendor, 0, 0, nullptr)
                 : Rt->SetVariable(W.Name.c_str(), &kVendor, NV | BS | RT, W.Value.size(), W.Value.data());
    // A delete may find nothing, as counter 8 already does, and this still counts as done because
    // the model's erase has no effect then either.
    if (Status != EFI_SUCCESS && !(W.Delete && Status == EFI_NOT_FOUND)) {
      // _exit skips exit handlers and destructors, so the forked child does not run googletest's
      // shutdown or remove the folder that the parent still needs.
      _exit(2);
    }
    // The order matters: the counter is sent only after SetVariable has returned, so whatever the
    // parent reads was already reported as stored.
    if (write(Pipe, &Counter, sizeof(Counter)) != sizeof(Counter)) {
      _exit(3);
    }
  }
  _exit(0);
}

// Collects what the reopened store holds in the same form as ModelAfter. A variable that is listed
// but cannot be read fails the test and enters the map as empty.
Model ReadBack(Board &Reader)
{
  Model State;
  VariableCalls Calls(Reader.RuntimeServices());
  for (const Key &K : Calls.Enumerate()) {
    EXPECT_EQ(K.second, GuidBytes(kVendor));
    const auto Value = Calls.Get(K.first.c_str());
    EXPECT_TRUE(Value.has_value());
    State[K.first] = Value.value_or("");
  }
  return State;
}

TEST(VariablesKillTest, AcknowledgedWritesSurviveKillAtAnyPoint)
{
  for (const unsigned Seed : {11u, 23u, 37u, 41u, 59u, 64u, 71u, 88u}) {
    SCOPED_TRACE(Seed);
    TempDir State;
    std::mt19937 Random(Seed);
    // The kill comes after a different number of writes for different seeds, between 1 and 150,
    // while the child runs freely, so it can land anywhere within a write.
    const unsigned KillAfter = std::uniform_int_distribution<unsigned>(1, 150)(Random);

    int Pipe[2];
    ASSERT_EQ(pipe(Pipe), 0);
    const pid_t Child = fork();
    ASSERT_GE(Child, 0);
    if (Child == 0) {
      close(Pipe[0]);
      RunWriter(State.Path(), Pipe[1]);
    }
    // The parent must close its copy of the write end. Otherwise the pipe would never report its
    // end after the child is gone, and the draining loop below would block.
    close(Pipe[1]);

    unsigned Acknowledged = 0;
    unsigned Counter = 0;
    while (Acknowledged < KillAfter && read(Pipe[0], &Counter, sizeof(Counter)) == sizeof(Counter)) {
      // Counters must arrive without gaps from 0, because the number received is later used as the
      // number of writes to replay.
      ASSERT_EQ(Counter, Acknowledged);
      Acknowledged++;
    }
    kill(Child, SIGKILL);
    int ChildStatus = 0;
    // Waiting makes sure that the writer is gone before the pipe is drained and the store is
    // opened by another board.
    ASSERT_EQ(waitpid(Child, &ChildStatus, 0), Child);
    // Acknowledgements already in the pipe count too.
    while (read(Pipe[0], &Counter, sizeof(Counter)) == sizeof(Counter)) {
      ASSERT_EQ(Counter, Acknowledged);
      Acknowledged++;
    }
    close(Pipe[0]);
    // A child that ended by itself would make the run meaningless; the message gives its exit
    // code.
    ASSERT_TRUE(WIFSIGNALED(ChildStatus)) << "the writer stopped by itself with " << WEXITSTATUS(ChildStatus);
    ASSERT_GE(Acknowledged, KillAfter);

    testing::internal::CaptureStderr();
    BoardOptions Options;
    Options.StateDir = State.Path();
    Options.ManualClock = true;
    Board Reader(Options);
    // A kill in the middle of a write must not look like damage: the reader starts without a
    // message and sets no file aside.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_FALSE(std::filesystem::exists(State.Path() / (std::string(Variables::kStoreFileName) + ".corrupt")));

    // Every acknowledged write is there; the one under way when the kill came may be too.
    const Model Found = ReadBack(Reader);
    const Model Acked = ModelAfter(Acknowledged);
    // The child reports a write before it begins the next, so at most one can be in the store
    // without being acknowledged. After 10 acknowledgements the store must match either 10 or 11
    // writes.
    const Model InFlight = ModelAfter(Acknowledged + 1);
    EXPECT_TRUE(Found == Acked || Found == InFlight)
        << "after " << Acknowledged << " acknowledged writes the store holds " << Found.size() << " variables";
    // Guards against an empty model, which an empty store would match without proving anything.
    EXPECT_FALSE(Acked.empty());
  }
}

TEST_F(VariablesTest, WriteLockHoldsFromTheLockPointUntilTheBoardRestarts)
{
  constexpr EFI_GUID Vendor = {0x1F2E3D4C, 0x5B6A, 0x4798, {0x86, 0x95, 0xA4, 0xB3, 0xC2, 0xD1, 0xE0, 0xF1}};
  constexpr UINT32 Attributes = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS;
  // The lock calls are made on the board's Variables object, so this test does not go through the
  // runtime services table.
  Variables &V = B().Variables();
  ASSERT_EQ(V.SetVariable(u"Locked", &Vendor, Attributes, 3, "old"), EFI_SUCCESS);
  EXPECT_EQ(V.RequestWriteLock(nullptr, &Vendor), EFI_INVALID_PARAMETER);
  EXPECT_EQ(V.RequestWriteLock(u"", &Vendor), EFI_INVALID_PARAMETER);
  ASSERT_EQ(V.RequestWriteLock(u"Locked", &Vendor), EFI_SUCCESS);
  // A lock can be requested for a variable that does not exist yet. It may still be created until
  // the lock point, and is protected from then on.
  ASSERT_EQ(V.RequestWriteLock(u"NotYet", &Vendor), EFI_SUCCESS);
  // Before the lock point a locked variable is still written.
  ASSERT_EQ(V.SetVariable(u"NotYet", &Vendor, Attributes, 1, "x"), EFI_SUCCESS);
  V.ReachLockPoint();
  // Once the lock point is reached, the list of locked names is closed to new requests.
  EXPECT_EQ(V.RequestWriteLock(u"Late", &Vendor), EFI_ACCESS_DENIED);
  std::ifstream Before(V.StoreFile(), std::ios::binary);
  const std::string StoreBefore((std::istreambuf_iterator<char>(Before)), std::istreambuf_iterator<char>());
  // The four ways to change a variable: overwrite, append, delete by size zero, and delete by
  // attributes without access. The lock has to stop them all.
  const struct {
    UINT32 Attributes;
    UINTN Size;
  } Writes[] = {{Attributes, 3}, {Attributes | EFI_VARIABLE_APPEND_WRITE, 3}, {Attributes, 0}, {0, 0}};
  for (const auto &W : Writes) {
    EXPECT_EQ(V.SetVariable(u"Locked", &Vendor, W.Attributes, W.Size, "new"), EFI_WRITE_PROTECTED) << W.Attributes;
  }
  EXPECT_EQ(V.SetVariable(u"NotYet", &Vendor, Attributes, 0, nullptr), EFI_WRITE_PROTECTED);
  EXPECT_EQ(V.SetVariable(u"Other", &Vendor, Attributes, 1, "y"), EFI_SUCCESS);
  // Removing "Other" again brings the store back to its earlier contents, so the comparison below
  // can ask for identical bytes. The two calls also show that names without a lock stay writable.
  EXPECT_EQ(V.SetVariable(u"Other", &Vendor, Attributes, 0, nullptr), EFI_SUCCESS);
  std::ifstream After(V.StoreFile(), std::ios::binary);
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(After)), std::istreambuf_iterator<char>()), StoreBefore);

  RestartBoard();
  // Success here says two things: the lock ended with the old board, and "Locked" was still
  // stored, since deleting a missing variable gives EFI_NOT_FOUND.
  EXPECT_EQ(B().Variables().SetVariable(u"Locked", &Vendor, Attributes, 0, nullptr), EFI_SUCCESS);
}

// The exported folder is written file by file aside and renamed, so a reader sees a
// variable's old file or its new one; a write that cannot be made leaves the old one.
TEST_F(VariablesTest, ExportedVariableFilesAreReplacedWholeOrNotAtAll)
{
  const std::filesystem::path Folder = StateDir() / "exported";
  ASSERT_EQ(V().Set(u"Alpha", NV | BS | RT, "first"), EFI_SUCCESS);
  ASSERT_EQ(ExportVariables(B().Variables(), Folder), "");
  // The name is the variable's name, a dash and the GUID in lower-case text form, here that of
  // kVendor.
  const std::string FileName = "Alpha-3a5c7e91-2b4d-4f60-8192-a3b4c5d6e7f8";
  const std::vector<UINT8> First = ReadFile(Folder / FileName);
  // The file holds the 32-bit attributes followed by the data, so "first" takes 4 + 5 = 9 bytes.
  ASSERT_EQ(First.size(), sizeof(UINT32) + 5);
  UINT32 Attributes = 0;
  std::memcpy(&Attributes, First.data(), sizeof(Attributes));
  EXPECT_EQ(Attributes, NV | BS | RT);
  EXPECT_EQ(std::string(First.begin() + sizeof(UINT32), First.end()), "first");

  ASSERT_EQ(V().Set(u"Alpha", NV | BS | RT, "second value"), EFI_SUCCESS);
  const std::filesystem::path Aside = Folder / ("." + FileName + ".new");
  // A folder under the temporary name keeps the exporter from creating its file there, so the
  // write fails before the rename.
  std::filesystem::create_directory(Aside);
  const std::string Problem = ExportVariables(B().Variables(), Folder);
  // rfind with position 0 tests for a prefix: the message must begin with the target's path, and
  // what follows it is left open.
  EXPECT_EQ(Problem.rfind("cannot write " + (Folder / FileName).string(), 0), 0U) << Problem;
  EXPECT_EQ(ReadFile(Folder / FileName), First);

  std::filesystem::remove(Aside);
  ASSERT_EQ(ExportVariables(B().Variables(), Folder), "");
  const std::vector<UINT8> Second = ReadFile(Folder / FileName);
  EXPECT_EQ(std::string(Second.begin() + sizeof(UINT32), Second.end()), "second value");
  for (const auto &Entry : std::filesystem::directory_iterator(Folder)) {
    // Temporary files begin with a dot, so a name that does would be a leftover of the export.
    EXPECT_NE(Entry.path().filename().string().front(), '.') << Entry.path();
  }
}

} // namespace
} // namespace Host::Test
