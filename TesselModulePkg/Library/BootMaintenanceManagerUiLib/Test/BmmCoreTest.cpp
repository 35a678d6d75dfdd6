// The boot maintenance manager's configuration access through the board's routing:
// "BmmData" handed out whole or in part, foreign and malformed strings refused with
// nothing changed, and a submission's changed items written in their fixed order, a
// failing writer reported at its field's element and retried by the next submission.
#define FIRMWARE_TEST_MODULE_NAME "Vestibule"
#include "BmmFixture.h"

#include <Library/MemoryAllocationLib.h>
#include <Library/UefiBootServicesTableLib.h>

#include <cstring>

namespace {

using namespace Host::Test;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;

// Drives the configuration access protocol as a browser would. The variable writers and page
// builders are doubles that note their names in BmmDoubles().Calls, so a test sees which were
// called and in what order. Variables and serial ports a test depends on have to be set up before
// Construct, which reads them.
class BmmCoreTest : public BmmTest {
protected:
  // Gives the result as a string of its own and frees the pool buffer, which belongs to the
  // caller. A call that hands out no result gives an empty string, so refusals can be compared
  // with u"".
  std::u16string Extract(const CHAR16 *Request, const CHAR16 **Progress, EFI_STATUS *Status)
  {
    CHAR16 *Results = nullptr;
    *Status = Access()->ExtractConfig(Access(), Request, Progress, &Results);
    std::u16string Out = Results != nullptr ? std::u16string((const char16_t *)Results) : u"";
    if (Results != nullptr) {
      PoolFree(Results);
    }
    return Out;
  }
  // Turns a configuration string back into a settings block, the reverse of Extract.
  BMM_SETTINGS Parse(const std::u16string &Config)
  {
    BMM_SETTINGS Out;
    // Bytes the string does not cover stay zero, so a comparison with the live block shows up a
    // gap wherever the block is not zero.
    std::memset(&Out, 0, sizeof(Out));
    UINTN Size = sizeof(Out);
    const CHAR16 *Progress = nullptr;
    EXPECT_EQ(Routing()->ConfigToBlock(Routing(), (const CHAR16 *)Config.c_str(), (UINT8 *)&Out, &Size, &Progress),
              EFI_SUCCESS);
    return Out;
  }
  // One terminal, so that the terminal arrays have a position the routing compares.
  void ConstructWithTerminal()
  {
    // The port has to exist before Construct builds the terminal menu; with it, index 0 of the COM
    // arrays is in use.
    AddSerialPort(0);
    Construct();
    ASSERT_EQ(SerialTerminalMenu.MenuNumber, 1u);
  }
};

TEST_F(BmmCoreTest, ExtractConfigOfNoRequestGivesTheWholeStore)
{
  // Set before Construct so that the time-out comes from the variable, which the check for 7 below
  // relies on.
  SetGlobal(u"Timeout", Words({7}));
  Construct();
  // Starts as a non-null pointer, so the null check below proves that the call itself cleared it:
  // with no request there is no string to point into.
  const CHAR16 *Progress = u"unset";
  EFI_STATUS Status = EFI_ABORTED;
  const std::u16string Results = Extract(nullptr, &Progress, &Status);
  ASSERT_EQ(Status, EFI_SUCCESS);
  EXPECT_EQ(Progress, nullptr);
  // The driver writes the element itself here: 0xDF8 is 3576, the size of BMM_SETTINGS in bytes,
  // so the value has 7152 hex digits. The number has to be changed along with the structure.
  EXPECT_THAT(Narrow(Results), StartsWith(Narrow(Header()) + "&OFFSET=0&WIDTH=0000000000000DF8&VALUE="));
  const BMM_SETTINGS Back = Parse(Results);
  EXPECT_EQ(std::memcmp(&Back, &Block().BmmFakeNvData, sizeof(Back)), 0);
  EXPECT_EQ(Back.TimeoutSeconds, 7);
  EXPECT_EQ(Back.BootNextIndex, (UINT32)BMM_BOOT_NEXT_NONE);
  EXPECT_EQ(Back.DriverReconnect, 1);
}

TEST_F(BmmCoreTest, ExtractConfigAnswersItsOwnStoreAndRefusesOthers)
{
  Construct();
  // The header alone asks for the whole store; Progress ends at the request's end.
  const std::u16string Own = Header();
  const CHAR16 *Progress = nullptr;
  EFI_STATUS Status = EFI_ABORTED;
  std::u16string Results = Extract((const CHAR16 *)Own.c_str(), &Progress, &Status);
  EXPECT_EQ(Status, EFI_SUCCESS);
  EXPECT_EQ(Progress, (const CHAR16 *)Own.c_str() + Own.size());
  EXPECT_THAT(Narrow(Results), HasSubstr("&OFFSET=0&WIDTH=0000000000000DF8&VALUE="));
  // An element is answered as asked.
  const std::u16string Element = Own + u"&OFFSET=0000&WIDTH=0002";
  Results = Extract((const CHAR16 *)Element.c_str(), &Progress, &Status);
  EXPECT_EQ(Status, EFI_SUCCESS);
  // The first two bytes are the time-out, which is 3 here because no Timeout variable was set. The
  // offset and width come back with the digits of the request, not in the driver's own form seen
  // above.
  EXPECT_EQ(Narrow(Results), Narrow(Element) + "&VALUE=0003");
  // Another store: nothing, Progress at the request.
  const std::u16string Foreign = u"GUID=00112233445566778899aabbccddeeff&NAME=0042006d006d&PATH=00";
  Results = Extract((const CHAR16 *)Foreign.c_str(), &Progress, &Status);
  EXPECT_EQ(Status, EFI_NOT_FOUND);
  EXPECT_EQ(Progress, (const CHAR16 *)Foreign.c_str());
  EXPECT_EQ(Results, u"");
  CHAR16 *Out = nullptr;
  // Progress and Results are both required, even when the request is null.
  EXPECT_EQ(Access()->ExtractConfig(Access(), nullptr, nullptr, &Out), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Access()->ExtractConfig(Access(), nullptr, &Progress, nullptr), EFI_INVALID_PARAMETER);
}

// Routing back exactly what was extracted must not count as a change in any field: no writer runs
// and no Timeout variable comes into being.
TEST_F(BmmCoreTest, RoutingTheUnchangedStoreWritesNothing)
{
  ConstructWithTerminal();
  const CHAR16 *Progress = nullptr;
  EFI_STATUS Status = EFI_ABORTED;
  const std::u16string Whole = Extract(nullptr, &Progress, &Status);
  ASSERT_EQ(Status, EFI_SUCCESS);
  EXPECT_EQ(Route(Whole, &Progress), EFI_SUCCESS);
  EXPECT_THAT(BmmDoubles().Calls, IsEmpty());
  Bytes Data;
  EXPECT_FALSE(GetGlobal(u"Timeout", Data));
  EXPECT_EQ(std::memcmp(&Block().SavedSettings, &Block().BmmFakeNvData, sizeof(BMM_SETTINGS)), 0);
}

TEST_F(BmmCoreTest, AStringOfAnotherStoreOrMalformedChangesNothing)
{
  ConstructWithTerminal();
  const BMM_SETTINGS Before = Block().BmmFakeNvData;
  const std::u16string Own = Header();
  // Expected is compared exactly only where it is EFI_NOT_FOUND; for the other rows the loop asks
  // just for some error, since the status may come from the routing protocol.
  struct Case {
    const char *Name;
    std::u16string Configuration;
    EFI_STATUS Expected;
  };
  // The store ends at 0xdf8, so the element at 0xdf6 with width 4 would reach 0xdfa, two bytes
  // past it. In the last row the first element alone would set the time-out to 5; it must not be
  // applied when the second one turns out to be cut short.
  const Case Cases[] = {
      {"another store", u"GUID=00112233445566778899aabbccddeeff&NAME=0042006d006d&PATH=00&OFFSET=0&WIDTH=2&VALUE=5",
       EFI_NOT_FOUND},
      {"offset no number", Own + u"&OFFSET=zz&WIDTH=0002&VALUE=0005", EFI_INVALID_PARAMETER},
      {"no value", Own + u"&OFFSET=0000&WIDTH=0002", EFI_INVALID_PARAMETER},
      {"value no number", Own + u"&OFFSET=0000&WIDTH=0002&VALUE=00g5", EFI_INVALID_PARAMETER},
      {"past the store", Own + u"&OFFSET=0df6&WIDTH=0004&VALUE=00000005", EFI_DEVICE_ERROR},
      {"good then bad", Own + u"&OFFSET=0000&WIDTH=0002&VALUE=0005&OFFSET=0004&WIDTH=", EFI_INVALID_PARAMETER},
  };
  // The cases share one constructed block, so a case that changed it would also fail those after
  // it; the name in each message tells which was first.
  for (const Case &C : Cases) {
    const CHAR16 *Progress = nullptr;
    const EFI_STATUS Status = Route(C.Configuration, &Progress);
    EXPECT_TRUE(EFI_ERROR(Status)) << C.Name;
    if (C.Expected == EFI_NOT_FOUND) {
      EXPECT_EQ(Status, EFI_NOT_FOUND) << C.Name;
    }
    // Even a refused string must report how far it was read.
    EXPECT_NE(Progress, nullptr) << C.Name;
    EXPECT_EQ(std::memcmp(&Block().BmmFakeNvData, &Before, sizeof(Before)), 0) << C.Name;
    EXPECT_THAT(BmmDoubles().Calls, IsEmpty()) << C.Name;
  }
  Bytes Data;
  EXPECT_FALSE(GetGlobal(u"Timeout", Data));
  const CHAR16 *Progress = u"unset";
  // A null configuration is refused with Progress cleared, so the non-null start value shows that
  // the call wrote it.
  EXPECT_EQ(Access()->RouteConfig(Access(), nullptr, &Progress), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Progress, nullptr);
  EXPECT_EQ(Access()->RouteConfig(Access(), (const CHAR16 *)Own.c_str(), nullptr), EFI_INVALID_PARAMETER);
}

TEST_F(BmmCoreTest, ChangedItemsAreWrittenInTheirFixedOrder)
{
  ConstructWithTerminal();
  // Starting from the current values keeps the fields not named below equal to the saved ones, so
  // only the named fields can cause a write.
  BMM_SETTINGS Changed = Block().BmmFakeNvData;
  Changed.BootNextIndex = 0;
  Changed.BootOptionDel[0] = 1;
  Changed.BootOptionOrder[0] = 3;
  Changed.TimeoutSeconds = 9;
  Changed.DriverOptionDel[0] = 1;
  Changed.DriverOptionOrder[0] = 2;
  Changed.ConOutModeIndex = 1;
  Changed.COMStopBits[0] = 2;
  Changed.ConInCheck[0] = 1;
  Changed.ConOutCheck[0] = 1;
  Changed.ErrOutCheck[0] = 1;
  Changed.NewBootDesc[0] = u'A';
  Changed.NewDriverData[0] = u'B';
  // One element covers the whole store, so the order of the writes comes from the routing code and
  // not from the order of elements in the string.
  const std::u16string Config = Configuration(Changed, {{0, sizeof(BMM_SETTINGS)}});
  const CHAR16 *Progress = nullptr;
  ASSERT_EQ(Route(Config, &Progress), EFI_SUCCESS);
  EXPECT_EQ(Progress, (const CHAR16 *)Config.c_str() + Config.size());
  // The three console writers appear twice: once for the changed stop bits, as a terminal setting
  // concerns all three consoles, and once for the three check lists. The time-out has no entry
  // because the routing writes that variable itself.
  EXPECT_THAT(BmmDoubles().Calls, ElementsAre("WriteBootNext", "DeleteMarkedBootOptions", "WriteBootOrderFromForm",
                                              "DeleteMarkedDriverOptions", "WriteDriverOrderFromForm", "RecordTextMode",
                                              "WriteConIn", "WriteConOut", "WriteErrOut", "WriteConIn", "WriteConOut",
                                              "WriteErrOut", "CreateBootOptionFromForm", "CreateDriverOptionFromForm"));
  Bytes Data;
  UINT32 Attributes = 0;
  ASSERT_TRUE(GetGlobal(u"Timeout", Data, &Attributes));
  EXPECT_EQ(Data, Words({9}));
  // 7 is 1 + 2 + 4: non-volatile, with boot service and runtime access.
  EXPECT_EQ(Attributes, 7u);
  // The reconnect setting is reset whatever the writer did.
  EXPECT_EQ(Block().BmmFakeNvData.DriverReconnect, 1);
  EXPECT_EQ(std::memcmp(&Block().SavedSettings, &Block().BmmFakeNvData, sizeof(BMM_SETTINGS)), 0);
  // Submitted again, nothing has changed.
  BmmDoubles().Calls.clear();
  // Built from the block as it stands after routing and not from Changed, so that fields the
  // routing reset on its own are not sent back as new changes.
  const std::u16string Again = Configuration(Block().BmmFakeNvData, {{0, sizeof(BMM_SETTINGS)}});
  EXPECT_EQ(Route(Again, &Progress), EFI_SUCCESS);
  EXPECT_THAT(BmmDoubles().Calls, IsEmpty());
}

// One failing writer: the change that makes it run, the element that carries the change, and what
// the routing must report.
struct FailureCase {
  const char *Name;
  // A plain function pointer, so the lambdas in the table must not capture anything.
  void (*Change)(BMM_SETTINGS &);
  UINTN Offset; // of the element the browser sends for the change
  UINTN Width;
  // Both the key under which the double's failure is set and the name it records in Calls.
  const char *Writer;
  EFI_STATUS WriterStatus;
  // Differs from WriterStatus in most rows: EFI_OUT_OF_RESOURCES is passed on as it is, while the
  // other failures in the table are reported as EFI_NOT_FOUND.
  EFI_STATUS Expected;
  // The text Progress must point at, which is the start of the element of the failed field.
  const char16_t *ProgressAt;
  std::vector<std::string> Calls;
};

class BmmFailureTest : public BmmCoreTest, public ::testing::WithParamInterface<FailureCase> {};

// Routes the same string three times: with the writer failing, with it working again, and once
// more when nothing is left to write.
TEST_P(BmmFailureTest, AFailingWriterStopsTheRoutingAtItsFieldAndIsRetriedNextTime)
{
  const FailureCase &C = GetParam();
  ConstructWithTerminal();
  BMM_SETTINGS Changed = Block().BmmFakeNvData;
  C.Change(Changed);
  // The time-out changes too: it comes after every failing item but BootNext's.
  Changed.TimeoutSeconds = 11;
  // Two elements, at offsets 0 and 4, precede the failing one, so Progress is right only if the
  // routing looks up the failed field's own element instead of pointing at the start of the
  // string.
  const std::u16string Config = Configuration(Changed, {{0, 2}, {4, 4}, {C.Offset, C.Width}});
  BmmDoubles().Failures[C.Writer] = C.WriterStatus;
  const CHAR16 *Progress = nullptr;
  EXPECT_EQ(Route(Config, &Progress), C.Expected);
  EXPECT_THAT(Narrow(TextAt(Progress)), StartsWith(Narrow(C.ProgressAt)));
  // The list ends with the failing writer. In the parity case WriteConIn is the only entry, so
  // WriteConOut and WriteErrOut are not tried after it.
  EXPECT_THAT(BmmDoubles().Calls, ElementsAreArray(C.Calls));
  // The next submission retries the failed item.
  BmmDoubles().Failures.clear();
  BmmDoubles().Calls.clear();
  // The string is the same as before, so this works only if the failed value was not recorded as
  // saved; otherwise the item would look unchanged and be skipped.
  EXPECT_EQ(Route(Config, &Progress), EFI_SUCCESS);
  // Only the first call is compared, because a retry that succeeds may go on to further writers,
  // as a terminal setting does with the other consoles.
  EXPECT_EQ(BmmDoubles().Calls.front(), C.Writer);
  Bytes Data;
  ASSERT_TRUE(GetGlobal(u"Timeout", Data));
  EXPECT_EQ(Data, Words({11}));
  // And once through, it is not written again.
  BmmDoubles().Calls.clear();
  EXPECT_EQ(Route(Config, &Progress), EFI_SUCCESS);
  EXPECT_THAT(BmmDoubles().Calls, IsEmpty());
}

// Offset follows the structure through OFFSET_OF, but the expected Progress text is written out as
// four lower-case hex digits: BootOptionOrder at 828 gives 033c. A change to the layout of
// BMM_SETTINGS means updating these texts by hand.
INSTANTIATE_TEST_SUITE_P(Writers, BmmFailureTest,
                         ::testing::Values(FailureCase{"BootOrder",
                                                       [](BMM_SETTINGS &S) { S.BootOptionOrder[0] = 5; },
                                                       OFFSET_OF(BMM_SETTINGS, BootOptionOrder),
                                                       4,
                                                       "WriteBootOrderFromForm",
                                                       EFI_DEVICE_ERROR,
                                                       EFI_NOT_FOUND,
                                                       u"&OFFSET=033c",
                                                       {"WriteBootOrderFromForm"}},
                                           FailureCase{"BootOrderOutOfResources",
                                                       [](BMM_SETTINGS &S) { S.BootOptionOrder[0] = 5; },
                                                       OFFSET_OF(BMM_SETTINGS, BootOptionOrder),
                                                       4,
                                                       "WriteBootOrderFromForm",
                                                       EFI_OUT_OF_RESOURCES,
                                                       EFI_OUT_OF_RESOURCES,
                                                       u"&OFFSET=033c",
                                                       {"WriteBootOrderFromForm"}},
                                           FailureCase{"ParityAloneWithConIn",
                                                       [](BMM_SETTINGS &S) { S.COMParity[0] = 2; },
                                                       OFFSET_OF(BMM_SETTINGS, COMParity),
                                                       1,
                                                       "WriteConIn",
                                                       EFI_DEVICE_ERROR,
                                                       EFI_NOT_FOUND,
                                                       u"&OFFSET=0918",
                                                       {"WriteConIn"}},
                                           FailureCase{"ConOutChecks",
                                                       [](BMM_SETTINGS &S) { S.ConOutCheck[0] = 1; },
                                                       OFFSET_OF(BMM_SETTINGS, ConOutCheck),
                                                       1,
                                                       "WriteConOut",
                                                       EFI_WRITE_PROTECTED,
                                                       EFI_NOT_FOUND,
                                                       u"&OFFSET=0272",
                                                       {"WriteConOut"}},
                                           // Offset 0xB2E is sent in lower case.
                                           FailureCase{"NewBootOptionData",
                                                       [](BMM_SETTINGS &S) { S.NewBootData[0] = u'x'; },
                                                       OFFSET_OF(BMM_SETTINGS, NewBootData),
                                                       2,
                                                       "CreateBootOptionFromForm",
                                                       EFI_DEVICE_ERROR,
                                                       EFI_NOT_FOUND,
                                                       u"&OFFSET=0b2e",
                                                       {"CreateBootOptionFromForm"}},
                                           FailureCase{"NewDriverOptionDescription",
                                                       [](BMM_SETTINGS &S) { S.NewDriverDesc[0] = u'x'; },
                                                       OFFSET_OF(BMM_SETTINGS, NewDriverDesc),
                                                       2,
                                                       "CreateDriverOptionFromForm",
                                                       EFI_DEVICE_ERROR,
                                                       EFI_NOT_FOUND,
                                                       u"&OFFSET=0c2c",
                                                       {"CreateDriverOptionFromForm"}}),
                         [](const ::testing::TestParamInfo<FailureCase> &Info) {
                           // Test names have to be unique within the suite and free of spaces and
                           // punctuation, which limits what a case may be called.
                           return std::string(Info.param.Name);
                         });

TEST_F(BmmCoreTest, AWriterFailingBeforeTheTimeoutLeavesItUnwritten)
{
  ConstructWithTerminal();
  BMM_SETTINGS Changed = Block().BmmFakeNvData;
  Changed.BootOptionOrder[0] = 5;
  Changed.TimeoutSeconds = 4;
  Changed.ConInCheck[0] = 1;
  // Offset 828 (0x33c) is BootOptionOrder[0] and 526 is ConInCheck[0]. Both are written as
  // numbers, so they have to follow the structure if it changes.
  const std::u16string Config = Configuration(Changed, {{0, 2}, {828, 4}, {526, 1}});
  BmmDoubles().Failures["WriteBootOrderFromForm"] = EFI_DEVICE_ERROR;
  const CHAR16 *Progress = nullptr;
  EXPECT_EQ(Route(Config, &Progress), EFI_NOT_FOUND);
  // The console check has changed as well, yet WriteConIn is not reached: the boot order's failure
  // ends the routing.
  EXPECT_THAT(BmmDoubles().Calls, ElementsAre("WriteBootOrderFromForm"));
  Bytes Data;
  EXPECT_FALSE(GetGlobal(u"Timeout", Data));
  BmmDoubles().Failures.clear();
  BmmDoubles().Calls.clear();
  EXPECT_EQ(Route(Config, &Progress), EFI_SUCCESS);
  // The retry picks up both pending items, and the time-out that the failure had held back is
  // written too.
  EXPECT_THAT(BmmDoubles().Calls, ElementsAre("WriteBootOrderFromForm", "WriteConIn"));
  ASSERT_TRUE(GetGlobal(u"Timeout", Data));
  EXPECT_EQ(Data, Words({4}));
}

TEST_F(BmmCoreTest, CallbacksActOnTheirQuestionsAndRefuseWhatTheyCannotTake)
{
  ConstructWithTerminal();
  EFI_IFR_TYPE_VALUE Value = {};
  EFI_BROWSER_ACTION_REQUEST Request = EFI_BROWSER_ACTION_REQUEST_NONE;
  // Clears the record first, so each expectation covers a single callback. Value and Request are
  // captured by reference: setting Value between calls changes what the next one receives, and
  // Request keeps the last answer.
  auto Call = [&](EFI_BROWSER_ACTION Action, EFI_QUESTION_ID Question) {
    BmmDoubles().Calls.clear();
    return Access()->Callback(Access(), Action, Question, EFI_IFR_TYPE_NUM_SIZE_8, &Value, &Request);
  };
  // The main page's section is built by the first opening, once more by the next, after
  // the first one's refresh of the boot options, and then only when a submission changed
  // the boot option menu.
  EXPECT_EQ(Call(EFI_BROWSER_ACTION_FORM_OPEN, BMM_Q_MAIN_FORM_OPEN), EFI_SUCCESS);
  EXPECT_THAT(BmmDoubles().Calls, ElementsAre("AddMainPageItems"));
  EXPECT_EQ(Call(EFI_BROWSER_ACTION_FORM_OPEN, BMM_Q_MAIN_FORM_OPEN), EFI_SUCCESS);
  EXPECT_THAT(BmmDoubles().Calls, ElementsAre("AddMainPageItems"));
  EXPECT_EQ(Call(EFI_BROWSER_ACTION_FORM_OPEN, BMM_Q_MAIN_FORM_OPEN), EFI_SUCCESS);
  EXPECT_THAT(BmmDoubles().Calls, IsEmpty());
  // The COM link of the one terminal builds its page; a link past it does nothing.
  EXPECT_EQ(Call(EFI_BROWSER_ACTION_CHANGING, BMM_Q_COM_LINK_BASE), EFI_SUCCESS);
  EXPECT_THAT(BmmDoubles().Calls, ElementsAre("TrackPageId", "ClearPage", "BuildComSettingsPage"));
  EXPECT_EQ(Block().CurrentTerminalIndex, 0u);
  // With one terminal the valid positions end at 0, so this link stands for position 1. It still
  // succeeds, but not even TrackPageId is called, so the page on record stays as it was.
  EXPECT_EQ(Call(EFI_BROWSER_ACTION_CHANGING, BMM_Q_COM_LINK_BASE + 1), EFI_SUCCESS);
  EXPECT_THAT(BmmDoubles().Calls, IsEmpty());
  EXPECT_EQ(Call(EFI_BROWSER_ACTION_CHANGING, BMM_Q_DELETE_BOOT_OPTION), EFI_SUCCESS);
  EXPECT_THAT(BmmDoubles().Calls, ElementsAre("TrackPageId", "ClearPage", "BuildBootDeletePage"));
  // A delete box the user changed is confirmed.
  Value.u8 = 1;
  EXPECT_EQ(Call(EFI_BROWSER_ACTION_CHANGED, BMM_Q_BOOT_DEL_BASE + 3), EFI_SUCCESS);
  // The index is the distance from the base question, here 3, whether or not a boot option exists
  // at that position.
  EXPECT_EQ(Block().BmmFakeNvData.BootOptionDelConfirm[3], 1);
  // Discarding the new driver option keeps the boot option's typed description.
  Block().BmmFakeNvData.NewBootDesc[0] = u'B';
  Block().BmmFakeNvData.NewDriverDesc[0] = u'D';
  // Set in the saved values too, so that the checks below can tell whether both copies are
  // cleared. If only one were, the two would differ and the next submission would take the
  // discarded text for a change.
  Block().SavedSettings.NewDriverDesc[0] = u'D';
  Block().BmmFakeNvData.DriverReconnect = 0;
  EXPECT_EQ(Call(EFI_BROWSER_ACTION_CHANGED, BMM_Q_DRIVER_DISCARD), EFI_SUCCESS);
  EXPECT_EQ(Request, (EFI_BROWSER_ACTION_REQUEST)EFI_BROWSER_ACTION_REQUEST_FORM_DISCARD_EXIT);
  EXPECT_EQ(Block().BmmFakeNvData.NewBootDesc[0], u'B');
  EXPECT_EQ(Block().BmmFakeNvData.NewDriverDesc[0], 0);
  EXPECT_EQ(Block().SavedSettings.NewDriverDesc[0], 0);
  // Discarding puts the reconnect setting back to its default of 1 instead of keeping the 0 set
  // above.
  EXPECT_EQ(Block().BmmFakeNvData.DriverReconnect, 1);
  EXPECT_EQ(Call(EFI_BROWSER_ACTION_CHANGED, BMM_Q_BOOT_COMMIT), EFI_SUCCESS);
  // Committing only asks the browser to submit and leave the form; the option itself is created
  // when the submission is routed.
  EXPECT_EQ(Request, (EFI_BROWSER_ACTION_REQUEST)EFI_BROWSER_ACTION_REQUEST_FORM_SUBMIT_EXIT);
  // Refusals.
  EXPECT_EQ(Access()->Callback(Access(), EFI_BROWSER_ACTION_CHANGING, BMM_Q_COM_LIST, 0, nullptr, &Request),
            EFI_INVALID_PARAMETER);
  // Called directly because Call always supplies both a value and a request, and these two
  // refusals need one of them to be null.
  EXPECT_EQ(Access()->Callback(Access(), EFI_BROWSER_ACTION_CHANGED, BMM_Q_BOOT_DESC, 0, &Value, nullptr),
            EFI_INVALID_PARAMETER);
  // The same questions are accepted with other actions above, so it is the action that is refused
  // here.
  EXPECT_EQ(Call(EFI_BROWSER_ACTION_RETRIEVE, BMM_Q_BOOT_DESC), EFI_UNSUPPORTED);
  EXPECT_EQ(Call(EFI_BROWSER_ACTION_FORM_CLOSE, BMM_Q_MAIN_FORM_OPEN), EFI_UNSUPPORTED);
}

} // namespace
