// The display engine image on a board with the HII database and a scripted console:
// its presentation protocol gets records made here, standing in for the browser where
// the browser never sends what is tested (statuses, areas, many hot keys, front pages),
// and the screen grid and the user input are checked.
#define FIRMWARE_TEST_MODULE_NAME "Formpane"
#include "Clock.h"
#include "Events.h"
#include "FirmwareTest.h"
#include "HiiConfigRouting.h"
#include "HiiDatabase.h"
#include "Images.h"
#include "KeyScript.h"
#include "StringSource.h"
#include "TerminalConsole.h"

#include <Library/UefiBootServicesTableLib.h>
#include <Protocol/FormPresentation.h>
#include <Protocol/HiiDatabase.h>

#include <cstring>
#include <deque>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace Host::Test {
namespace {

using Bytes = std::vector<UINT8>;

constexpr char kStrings[] = R"(#langdef en-US "English"
#string STR_LANGUAGE #language en-US "English"
#string STR_TITLE #language en-US "Engine Probe Form"
#string STR_WARNING #language en-US "Value is out of range"
#string STR_STATUS_TEXT #language en-US "The browser's own words"
#string STR_PROMPT #language en-US "Setting"
#string STR_HELP #language en-US "Help of the setting"
#string STR_BANNER_LEFT #language en-US "Banner left"
#string STR_BANNER_CENTRE #language en-US "Banner centre"
#string STR_BANNER_RIGHT #language en-US "Banner right"
#string STR_LONG_OPTION #language en-US "An option text far longer than the value column of this form, cut into lines"
#string STR_OPTION_A #language en-US "Alpha"
#string STR_OPTION_B #language en-US "Beta"
#string STR_NO_SUBMIT #language en-US "Fix the setting first"
)";

enum : UINT16 {
  kTitle = 2,
  kWarning,
  kStatusText,
  kPrompt,
  kHelp,
  kBannerLeft,
  kBannerCentre,
  kBannerRight,
  kLongOption,
  kOptionA,
  kOptionB,
  kNoSubmit,
};

constexpr EFI_GUID kProbeSetGuid = {0x5D1E0C52, 0x8A3B, 0x4F0E, {0x91, 0x6C, 0x2E, 0x7A, 0x44, 0x10, 0xB3, 0x01}};
constexpr EFI_GUID kFrontPageGuid = {0x9E0C30BC, 0x3F06, 0x4BA6, {0x82, 0x88, 0x09, 0x17, 0x9B, 0x85, 0x5D, 0xBE}};
constexpr EFI_GUID kLabelExtensionGuid = {0x0F0B1735, 0x87A0, 0x4193, {0xB2, 0x66, 0x53, 0x8C, 0x38, 0xAF, 0x48, 0xCE}};

void Put16(Bytes &Out, UINT16 Value)
{
  Out.push_back(UINT8(Value));
  Out.push_back(UINT8(Value >> 8));
}

void PutGuid(Bytes &Out, const EFI_GUID &Guid)
{
  const auto *Raw = reinterpret_cast<const UINT8 *>(&Guid);
  Out.insert(Out.end(), Raw, Raw + sizeof(Guid));
}

Bytes Op(UINT8 Code, const Bytes &Body)
{
  Bytes Out = {Code, UINT8(2 + Body.size())};
  Out.insert(Out.end(), Body.begin(), Body.end());
  return Out;
}

Bytes Statement(UINT16 Prompt, UINT16 Help)
{
  Bytes Out;
  Put16(Out, Prompt);
  Put16(Out, Help);
  return Out;
}

Bytes Question(UINT16 Prompt, UINT16 Help, UINT16 Id)
{
  Bytes Out = Statement(Prompt, Help);
  Put16(Out, Id);
  Put16(Out, 0); // no store
  Put16(Out, 0);
  Out.push_back(0);
  return Out;
}

Bytes SubtitleOp(UINT16 Prompt)
{
  Bytes Body = Statement(Prompt, 0);
  Body.push_back(0);
  return Op(EFI_IFR_SUBTITLE_OP, Body);
}

Bytes OneOfOp(UINT16 Prompt, UINT16 Id)
{
  Bytes Body = Question(Prompt, kHelp, Id);
  Body.insert(Body.end(), {EFI_IFR_NUMERIC_SIZE_1, 0, 0xFF, 1});
  return Op(EFI_IFR_ONE_OF_OP, Body);
}

Bytes OrderedListOp(UINT16 Prompt, UINT16 Id, UINT8 MaxContainers)
{
  Bytes Body = Question(Prompt, kHelp, Id);
  Body.insert(Body.end(), {MaxContainers, 0});
  return Op(EFI_IFR_ORDERED_LIST_OP, Body);
}

// An option of Type with the given value bytes (which may be more than the type holds).
Bytes OptionOp(UINT16 Text, UINT8 Type, const Bytes &Value)
{
  Bytes Body;
  Put16(Body, Text);
  Body.push_back(0);
  Body.push_back(Type);
  Body.insert(Body.end(), Value.begin(), Value.end());
  return Op(EFI_IFR_ONE_OF_OPTION_OP, Body);
}

Bytes CheckboxOp(UINT16 Prompt, UINT16 Id)
{
  Bytes Body = Question(Prompt, kHelp, Id);
  Body.push_back(0);
  return Op(EFI_IFR_CHECKBOX_OP, Body);
}

// A numeric of Size bytes (1, 2, 4 or 8) with its display bits.
Bytes NumericOp(UINT16 Id, UINT8 Size, UINT8 Display, UINT64 Minimum, UINT64 Maximum, UINT64 Step)
{
  Bytes Body = Question(kPrompt, kHelp, Id);
  const UINT8 SizeBits = Size == 1 ? 0 : Size == 2 ? 1 : Size == 4 ? 2 : 3;
  Body.push_back(UINT8(SizeBits | Display));
  for (UINT64 Limit : {Minimum, Maximum, Step}) {
    for (UINT8 Index = 0; Index < Size; Index++) {
      Body.push_back(UINT8(Limit >> (8 * Index)));
    }
  }
  return Op(EFI_IFR_NUMERIC_OP, Body);
}

Bytes DateTimeOp(UINT8 Code, UINT16 Id, UINT8 Flags)
{
  Bytes Body = Question(kPrompt, kHelp, Id);
  Body.push_back(Flags);
  return Op(Code, Body);
}

Bytes StringOp(UINT16 Id, UINT8 MinSize, UINT8 MaxSize)
{
  Bytes Body = Question(kPrompt, kHelp, Id);
  Body.insert(Body.end(), {MinSize, MaxSize, 0});
  return Op(EFI_IFR_STRING_OP, Body);
}

Bytes PasswordOp(UINT16 Id, UINT16 MinSize, UINT16 MaxSize)
{
  Bytes Body = Question(kPrompt, kHelp, Id);
  Put16(Body, MinSize);
  Put16(Body, MaxSize);
  return Op(EFI_IFR_PASSWORD_OP, Body);
}

Bytes WarningIfOp(UINT16 Warning, UINT8 TimeOut)
{
  Bytes Body;
  Put16(Body, Warning);
  Body.push_back(TimeOut);
  return Op(EFI_IFR_WARNING_IF_OP, Body);
}

Bytes ErrorOp(UINT8 Code, UINT16 Error)
{
  Bytes Body;
  Put16(Body, Error);
  return Op(Code, Body);
}

Bytes FormSetOp(const EFI_GUID &Guid)
{
  Bytes Body;
  PutGuid(Body, Guid);
  Put16(Body, kTitle);
  Put16(Body, kHelp);
  Body.push_back(0);
  return Op(EFI_IFR_FORM_SET_OP, Body);
}

Bytes ClassOp(UINT16 Class)
{
  Bytes Body;
  PutGuid(Body, kLabelExtensionGuid);
  Body.push_back(EFI_IFR_EXTEND_OP_CLASS);
  Put16(Body, Class);
  return Op(EFI_IFR_GUID_OP, Body);
}

Bytes BannerOp(UINT16 Title, UINT16 Line, UINT8 Alignment)
{
  Bytes Body;
  PutGuid(Body, kLabelExtensionGuid);
  Body.push_back(EFI_IFR_EXTEND_OP_BANNER);
  Put16(Body, Title);
  Put16(Body, Line);
  Body.push_back(Alignment);
  return Op(EFI_IFR_GUID_OP, Body);
}

void ResetList(LIST_LINK &Head)
{
  Head.ForwardLink = Head.BackLink = &Head;
}

void AppendLink(LIST_LINK &Head, LIST_LINK &Entry)
{
  Entry.ForwardLink = &Head;
  Entry.BackLink = Head.BackLink;
  Head.BackLink->ForwardLink = &Entry;
  Head.BackLink = &Entry;
}

// The browser's side of one PresentForm call, made by hand.
class Records {
public:
  explicit Records(EFI_HII_HANDLE Handle)
  {
    ResetList(Form.StatementList);
    ResetList(Form.ExtraStatementList);
    ResetList(Form.HotKeyList);
    Form.HiiHandle = Handle;
    Form.FormSetGuid = kProbeSetGuid;
    Form.FormId = 1;
    Form.TitleId = kTitle;
  }
  Records(const Records &) = delete;
  Records &operator=(const Records &) = delete;

  DISPLAY_STATEMENT &Add(LIST_LINK &List, const Bytes &OpCode)
  {
    auto &Record = *Statements_.emplace_back(std::make_unique<DISPLAY_STATEMENT>());
    Record.Signature = DISPLAY_STATEMENT_SIGNATURE;
    ResetList(Record.NestedList);
    ResetList(Record.OptionList);
    Record.OpCode = reinterpret_cast<EFI_IFR_OP_HEADER *>(Keep(OpCode));
    AppendLink(List, Record.Link);
    return Record;
  }
  DISPLAY_STATEMENT &Add(const Bytes &OpCode) { return Add(Form.StatementList, OpCode); }
  void AddExtra(const Bytes &OpCode) { Add(Form.ExtraStatementList, OpCode); }

  void AddOption(DISPLAY_STATEMENT &Statement, const Bytes &OpCode)
  {
    auto &Option = *Options_.emplace_back(std::make_unique<DISPLAY_OPTION_ENTRY>());
    Option.Signature = DISPLAY_OPTION_SIGNATURE;
    Option.OptionOpCode = reinterpret_cast<EFI_IFR_ONE_OF_OPTION *>(Keep(OpCode));
    AppendLink(Statement.OptionList, Option.Link);
  }

  void AddHotKey(UINT16 ScanCode, UINT32 Action, const std::u16string &Help)
  {
    auto &Key = *Keys_.emplace_back(std::make_unique<EFI_INPUT_KEY>(EFI_INPUT_KEY{ScanCode, 0}));
    auto &Text = *Texts_.emplace_back(std::make_unique<std::u16string>(Help));
    auto &HotKey = *HotKeys_.emplace_back(std::make_unique<DISPLAY_HOT_KEY>());
    HotKey.Signature = DISPLAY_HOT_KEY_SIGNATURE;
    HotKey.KeyData = &Key;
    HotKey.Action = Action;
    HotKey.HelpString = Text.data();
    AppendLink(Form.HotKeyList, HotKey.Link);
  }

  UINT8 *Keep(const Bytes &Data) { return Buffers_.emplace_back(std::make_unique<Bytes>(Data))->data(); }

  DISPLAY_FORM Form{};

private:
  std::deque<std::unique_ptr<DISPLAY_STATEMENT>> Statements_;
  std::deque<std::unique_ptr<DISPLAY_OPTION_ENTRY>> Options_;
  std::deque<std::unique_ptr<EFI_INPUT_KEY>> Keys_;
  std::deque<std::unique_ptr<std::u16string>> Texts_;
  std::deque<std::unique_ptr<DISPLAY_HOT_KEY>> HotKeys_;
  std::deque<std::unique_ptr<Bytes>> Buffers_;
};

std::vector<std::string> Lines(const std::string &Text)
{
  std::vector<std::string> Result;
  std::istringstream In(Text);
  for (std::string Line; std::getline(In, Line);) {
    Result.push_back(Line);
  }
  return Result;
}

// Keys with each "{snap NAME}" made "{snap NAME-Index}", so that cases typed one after
// another keep their own snapshots.
std::string NumberedSnaps(const std::string &Keys, size_t Index)
{
  std::string Out = Keys;
  for (size_t At = Out.find("{snap "); At != std::string::npos; At = Out.find("{snap ", At + 1)) {
    const size_t Close = Out.find('}', At);
    Out.insert(Close, "-" + std::to_string(Index));
  }
  return Out;
}

std::string Utf8(const std::u16string &Text)
{
  std::string Out;
  for (char16_t Unit : Text) {
    if (Unit < 0x80) {
      Out += char(Unit);
    } else if (Unit < 0x800) {
      Out += char(0xC0 | (Unit >> 6));
      Out += char(0x80 | (Unit & 0x3F));
    } else {
      Out += char(0xE0 | (Unit >> 12));
      Out += char(0x80 | ((Unit >> 6) & 0x3F));
      Out += char(0x80 | (Unit & 0x3F));
    }
  }
  return Out;
}

class FormpaneTest : public FirmwareTest {
protected:
  FormpaneTest() : Database_(B()), Routing_(B()) {}
  ~FormpaneTest() override
  {
    B().Images().UnloadResidentDrivers();
    B().Events().SetIdleHandler(nullptr);
  }

  // Starts a console typing Script, the engine image, and the forms' strings.
  void Start(const std::string &Script)
  {
    std::string Error;
    ConsoleOptions Setup;
    Setup.OutputFd = -1;
    Setup.ScreenDump = StateDir() / "screen.txt";
    Setup.KeyScript = ParseKeyScript(Script, Error);
    ASSERT_TRUE(Setup.KeyScript.has_value()) << Error;
    Console_ = std::make_unique<TerminalConsole>(B(), Setup);
    Console_->BecomeSystemConsole();
    B().Events().SetIdleHandler([this](UINT64) {
      if (Console_->Poll()) {
        return Events::IdleResult::Delivered;
      }
      return Console_->InputEnded() ? Events::IdleResult::Ended : Events::IdleResult::Nothing;
    });

    std::ifstream In(std::string(TESSEL_IMAGE_DIR) + "/Formpane.efi", std::ios::binary);
    std::vector<char> File((std::istreambuf_iterator<char>(In)), std::istreambuf_iterator<char>());
    ASSERT_FALSE(File.empty()) << "the image is built";
    ASSERT_EQ(Bs()->LoadImage(FALSE, B().Images().BoardImage(), nullptr, File.data(), File.size(), &Image_),
              EFI_SUCCESS);
    ASSERT_EQ(Bs()->StartImage(Image_, nullptr, nullptr), EFI_SUCCESS) << SerialLog();
    VOID *Interface = nullptr;
    ASSERT_EQ(Bs()->LocateProtocol(const_cast<EFI_GUID *>(&gFormPresentationProtocolGuid), nullptr, &Interface),
              EFI_SUCCESS);
    Presentation_ = static_cast<FORM_PRESENTATION_PROTOCOL *>(Interface);

    const auto Source = StringCompiler::ParseStringSource(kStrings, Error);
    ASSERT_TRUE(Source.has_value()) << Error;
    const uint8_t Guid[16] = {0x52, 0x0C, 0x1E, 0x5D, 0x3B, 0x8A, 0x0E, 0x4F,
                              0x91, 0x6C, 0x2E, 0x7A, 0x44, 0x10, 0xB3, 0x02};
    const auto List = StringCompiler::PackageList(*Source, Guid);
    EFI_HII_DATABASE_PROTOCOL *Hii = Database_.DatabaseProtocol();
    ASSERT_EQ(Hii->NewPackageList(Hii, reinterpret_cast<const EFI_HII_PACKAGE_LIST_HEADER *>(List.data()), nullptr,
                                  &Strings_),
              EFI_SUCCESS);
  }

  EFI_STATUS Present(Records &Form)
  {
    Input_ = {};
    Input_.InputValue.Type = DISPLAY_VALUE_TYPE_NONE;
    return Presentation_->PresentForm(&Form.Form, &Input_);
  }

  const ScreenGrid &Grid() const { return Console_->Grid(); }
  std::string Row(UINTN Row) const
  {
    std::u16string Text = Grid().RowText(Row);
    while (!Text.empty() && Text.back() == u' ') {
      Text.pop_back();
    }
    return Utf8(Text);
  }
  std::string Screen() const { return Utf8(Grid().Text()); }
  std::string Snapshot(const std::string &Name) const
  {
    std::ifstream In(StateDir() / Name, std::ios::binary);
    return {std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>()};
  }

  HiiDatabase Database_;
  HiiConfigRouting Routing_;
  std::unique_ptr<TerminalConsole> Console_;
  EFI_HANDLE Image_ = nullptr;
  FORM_PRESENTATION_PROTOCOL *Presentation_ = nullptr;
  EFI_HII_HANDLE Strings_ = nullptr;
  DISPLAY_USER_INPUT Input_{};
};

TEST_F(FormpaneTest, ReconnectWithUnsavedChangesAsksUntilNOrY)
{
  const struct {
    const char *Keys;
    UINT32 Action;
  } Cases[] = {
      {"n", BROWSER_ACTION_DISCARD}, {"Y", BROWSER_ACTION_SECOND_CHOICE}, {"x{snap again}N", BROWSER_ACTION_DISCARD}};
  std::string Script;
  for (const auto &Case : Cases) {
    Script += Case.Keys;
  }
  Start(Script);
  for (const auto &Case : Cases) {
    Records Form(Strings_);
    Form.Form.Status = BROWSER_STATUS_RECONNECT_UNSAVED;
    Form.Add(SubtitleOp(kPrompt));
    ASSERT_EQ(Present(Form), EFI_SUCCESS) << Case.Keys;
    EXPECT_EQ(Input_.Action, Case.Action) << Case.Keys;
    EXPECT_THAT(Screen(), ::testing::HasSubstr("Reconnect is required, confirm the changes then exit and reconnect"));
    EXPECT_THAT(Screen(), ::testing::HasSubstr("Press 'Y' to save, 'N' to discard"));
    EXPECT_THAT(Screen(), ::testing::Not(::testing::HasSubstr("Engine Probe Form"))) << "no frame is drawn";
  }
  EXPECT_THAT(Snapshot("again"), ::testing::HasSubstr("Press 'Y' to save, 'N' to discard")) << "x shows it again";
}

TEST_F(FormpaneTest, StatusMessagesComeFromTheHighlightedCheckOrTheBrowserOrTheTable)
{
  Start("\r\r\r\r\r");
  struct Case {
    const char *Name;
    UINT32 Status;
    Bytes Highlighted; // empty: none
    bool WithText;
    const char *Message;
  };
  const Case Cases[] = {
      {"NoSubmitIfGivesItsError", BROWSER_STATUS_NO_SUBMIT_IF, ErrorOp(EFI_IFR_NO_SUBMIT_IF_OP, kNoSubmit), false,
       "Fix the setting first"},
      {"NoSubmitIfWithoutCheckTakesBrowserText", BROWSER_STATUS_NO_SUBMIT_IF, {}, true, "The browser's own words"},
      {"NoSubmitIfWithAnotherOpcodeTakesTable", BROWSER_STATUS_NO_SUBMIT_IF, SubtitleOp(kPrompt), false,
       "Browser met some error, return!"},
      {"WarningWithoutItsOpcodeIsAPlainMessage",
       BROWSER_STATUS_WARNING_IF,
       {},
       false,
       "Browser met some error, return!"},
      {"FormNotFound", BROWSER_STATUS_FORM_NOT_FOUND, {}, false, "Form not found, return!"},
  };
  for (const Case &C : Cases) {
    Records Form(Strings_);
    Form.Form.Status = C.Status;
    if (!C.Highlighted.empty()) {
      Form.Form.Highlighted = &Form.Add(Form.Form.ExtraStatementList, C.Highlighted);
    }
    std::u16string Text = u"The browser's own words";
    if (C.WithText) {
      Form.Form.StatusText = Text.data();
    }
    ASSERT_EQ(Present(Form), EFI_SUCCESS) << C.Name;
    EXPECT_THAT(Screen(), ::testing::HasSubstr(C.Message)) << C.Name;
    EXPECT_THAT(Screen(), ::testing::HasSubstr("Press ENTER to continue")) << C.Name;
    EXPECT_EQ(Input_.Action, 0u) << C.Name << ": only choices write an action";
  }
}

TEST_F(FormpaneTest, WarningCountsDownOnTheClockAndEnterEndsIt)
{
  Start("{wait 500ms}{snap three}{wait 1s}{snap two}{wait 1s}{snap one}{wait 2s}{snap never}"
        "{wait 1500ms}\r");
  Records Form(Strings_);
  Form.Form.Status = BROWSER_STATUS_WARNING_IF;
  Form.Form.Highlighted = &Form.Add(Form.Form.ExtraStatementList, WarningIfOp(kWarning, 3));
  const UINT64 Before = B().Clock().Now();
  ASSERT_EQ(Present(Form), EFI_SUCCESS);
  const UINT64 Taken = B().Clock().Now() - Before;
  EXPECT_GE(Taken, 30000000u) << "three seconds";
  EXPECT_LT(Taken, 35000000u);
  const struct {
    const char *Snapshot;
    const char *Count;
  } Counts[] = {{"three", "3"}, {"two", "2"}, {"one", "1"}};
  for (const auto &Count : Counts) {
    const std::string Shown = Snapshot(Count.Snapshot);
    EXPECT_THAT(Shown, ::testing::HasSubstr("Value is out of range")) << Count.Snapshot;
    EXPECT_THAT(Shown, ::testing::ContainsRegex(std::string("│ +") + Count.Count + " +│")) << Count.Snapshot;
  }
  EXPECT_EQ(Snapshot("never"), "") << "the pop-up ended after showing 1";

  // A second warning, ended by Enter before its time.
  Records Again(Strings_);
  Again.Form.Status = BROWSER_STATUS_WARNING_IF;
  Again.Form.Highlighted = &Again.Add(Again.Form.ExtraStatementList, WarningIfOp(kWarning, 9));
  const UINT64 Start = B().Clock().Now();
  ASSERT_EQ(Present(Again), EFI_SUCCESS);
  EXPECT_LT(B().Clock().Now() - Start, 90000000u) << "Enter ended it";
}

TEST_F(FormpaneTest, ConfirmUnsavedChangesAnswersByKey)
{
  // Each call first drops one pending key: a stray one is typed before each answer.
  Start("q{esc}{wait 1ms}qy{wait 1ms}qx{snap asked}N");
  const UINT32 Expected[] = {BROWSER_ACTION_NONE, BROWSER_ACTION_SUBMIT, BROWSER_ACTION_DISCARD};
  for (UINT32 Action : Expected) {
    EXPECT_EQ(Presentation_->ConfirmUnsavedChanges(), Action);
  }
  EXPECT_THAT(Snapshot("asked"), ::testing::HasSubstr("Changes have not saved. Save Changes and exit?"));
  EXPECT_THAT(Snapshot("asked"),
              ::testing::HasSubstr("Press 'Y' to save and exit, 'N' to discard and exit, 'ESC' to cancel."));
}

TEST_F(FormpaneTest, ScreenAreasTooSmallAreRefusedAndNothingIsDrawn)
{
  Start("{esc}");
  struct Case {
    const char *Name;
    EFI_SCREEN_DESCRIPTOR Area;
    bool FrontPage;
    EFI_STATUS Status;
  };
  const Case Cases[] = {
      {"WiderThanTheConsole", {0, 81, 0, 25}, false, EFI_INVALID_PARAMETER},
      {"TallerThanTheConsole", {0, 80, 0, 26}, false, EFI_INVALID_PARAMETER},
      {"FooterPlusTenRows", {0, 80, 0, 14}, false, EFI_INVALID_PARAMETER},
      {"ThreeColumns", {0, 3, 0, 25}, false, EFI_INVALID_PARAMETER},
      {"TwentyColumns", {10, 30, 0, 25}, false, EFI_INVALID_PARAMETER},
      {"FrontPageWithTwoStatementRows", {0, 80, 0, 15}, true, EFI_INVALID_PARAMETER},
      {"WholeConsole", {0, 80, 0, 25}, false, EFI_SUCCESS},
  };
  for (const Case &C : Cases) {
    Console_->Output()->ClearScreen(Console_->Output());
    Records Form(Strings_);
    EFI_SCREEN_DESCRIPTOR Area = C.Area;
    Form.Form.ScreenArea = &Area;
    if (C.FrontPage) {
      Form.AddExtra(FormSetOp(kFrontPageGuid));
    }
    Form.Add(SubtitleOp(kPrompt));
    EXPECT_EQ(Present(Form), C.Status) << C.Name;
    if (EFI_ERROR(C.Status)) {
      EXPECT_EQ(Screen().find_first_not_of("\n "), std::string::npos) << C.Name << ": nothing drawn\n" << Screen();
    }
  }
}

TEST_F(FormpaneTest, FooterGrowsWithHotKeysAndShowsTheirHelp)
{
  Start("{esc}{esc}");
  const struct {
    unsigned HotKeys;
    UINTN FooterTop; // row of the footer box's top edge
  } Cases[] = {{0, 20}, {7, 18}};
  for (const auto &Case : Cases) {
    // Each its own run of forms: the next frame is painted in full.
    Presentation_->EndPresentation();
    Records Form(Strings_);
    Form.Add(SubtitleOp(kPrompt));
    for (unsigned Index = 0; Index < Case.HotKeys; Index++) {
      Form.AddHotKey(UINT16(SCAN_F1 + Index), BROWSER_ACTION_SUBMIT, u"F" + std::u16string(1, u'1' + Index) + u"=Key");
    }
    ASSERT_EQ(Present(Form), EFI_SUCCESS);
    EXPECT_EQ(Input_.Action, BROWSER_ACTION_FORM_EXIT);
    EXPECT_EQ(Row(Case.FooterTop).substr(0, 3), "┌") << Case.HotKeys;
    EXPECT_EQ(Row(23), "└──────────────────────────────────────────────────────────────────────────────┘");
    if (Case.HotKeys == 7) {
      // Three to a row from the bottom: right, middle, left.
      EXPECT_EQ(Row(21), "│ F3=Key                  F2=Key                    F1=Key                     │");
      EXPECT_EQ(Row(20), "│ F6=Key                  F5=Key                    F4=Key                     │");
      EXPECT_EQ(Row(19), "│                                                   F7=Key                     │");
    }
  }
}

TEST_F(FormpaneTest, FrontPageKeepsSixBannerRowsWithoutTitleBox)
{
  Start("{snap front}{esc}{snap after-esc}{f2}");
  Records Form(Strings_);
  // The front page is left only through a hot key.
  Form.AddHotKey(SCAN_F2, BROWSER_ACTION_FORM_EXIT, u"F2=Leave");
  // Banners before the class are not yet of a front page: the centre one is dropped.
  Form.AddExtra(FormSetOp(kProbeSetGuid));
  Form.AddExtra(BannerOp(kBannerCentre, 2, EFI_IFR_BANNER_ALIGN_CENTER));
  Form.AddExtra(ClassOp(2));
  Form.AddExtra(BannerOp(kBannerLeft, 0, EFI_IFR_BANNER_ALIGN_LEFT));
  Form.AddExtra(BannerOp(kBannerRight, 5, EFI_IFR_BANNER_ALIGN_RIGHT));
  Form.AddExtra(BannerOp(kBannerRight, 6, EFI_IFR_BANNER_ALIGN_RIGHT));
  Form.Add(OneOfOp(kPrompt, 1));
  ASSERT_EQ(Present(Form), EFI_SUCCESS);
  EXPECT_EQ(Input_.Action, BROWSER_ACTION_FORM_EXIT) << "the hot key's action";
  const std::string Front = Snapshot("front");
  EXPECT_EQ(Snapshot("after-esc"), Front) << "Esc does nothing on the front page";
  std::istringstream Lines(Front);
  std::vector<std::string> Rows;
  for (std::string Line; std::getline(Lines, Line);) {
    Rows.push_back(Line);
  }
  ASSERT_GE(Rows.size(), 26u);
  EXPECT_EQ(Rows[1].substr(0, 12), " Banner left");
  EXPECT_EQ(Rows[3].find("Banner centre"), std::string::npos) << "the banner before the class is ignored";
  EXPECT_EQ(Rows[6].substr(53, 12), "Banner right");
  EXPECT_EQ(Rows[7].find("Banner"), std::string::npos) << "line 6 is no banner line";
  EXPECT_EQ(Front.find("┌"), std::string::npos) << "no title box, no footer box";
  EXPECT_THAT(Rows[8], ::testing::HasSubstr("Setting")) << "the first statement row is T + 6 + 1";
  // Banner rows in the banner colour.
  EXPECT_EQ(Rows[26 + 0].substr(0, 3), "71 ");
  EXPECT_EQ(Rows[26 + 5].substr(0, 3), "71 ");
}

TEST_F(FormpaneTest, OverlongOptionValueAndShortOrderedListBufferAreReadWithinBounds)
{
  Start("{esc}");
  Records Form(Strings_);
  // An 8-bit option whose opcode carries 16 bytes of value: only its byte is taken.
  DISPLAY_STATEMENT &OneOf = Form.Add(OneOfOp(kPrompt, 1));
  OneOf.Value.Type = EFI_IFR_TYPE_NUM_SIZE_8;
  OneOf.Value.Value.u8 = 7;
  Form.AddOption(OneOf, OptionOp(kLongOption, EFI_IFR_TYPE_NUM_SIZE_8, Bytes(16, 7)));
  // Eight containers over a buffer of three bytes.
  DISPLAY_STATEMENT &Ordered = Form.Add(OrderedListOp(kPrompt, 2, 8));
  Ordered.Value.Type = EFI_IFR_TYPE_BUFFER;
  Ordered.Value.Buffer = Form.Keep({2, 1, 3});
  Ordered.Value.BufferLen = 3;
  Form.AddOption(Ordered, OptionOp(kOptionA, EFI_IFR_TYPE_NUM_SIZE_8, {1}));
  Form.AddOption(Ordered, OptionOp(kOptionB, EFI_IFR_TYPE_NUM_SIZE_8, {2}));
  Form.AddOption(Ordered, OptionOp(kPrompt, EFI_IFR_TYPE_NUM_SIZE_8, {3}));
  ASSERT_EQ(Present(Form), EFI_SUCCESS);
  EXPECT_EQ(Input_.Action, BROWSER_ACTION_FORM_EXIT);
  EXPECT_THAT(Row(4), ::testing::HasSubstr("<An option text far")) << Screen();
  EXPECT_THAT(Screen(), ::testing::HasSubstr("<Beta>"));
  EXPECT_THAT(Screen(), ::testing::HasSubstr("<Alpha>"));
}

TEST_F(FormpaneTest, UnloadWithdrawsTheProtocolOrRefusesAndKeepsIt)
{
  Start("");
  // An agent holding the protocol exclusively makes its withdrawal fail.
  EFI_HANDLE Agent = nullptr;
  static UINT8 AgentInterface;
  ASSERT_EQ(Bs()->InstallProtocolInterface(&Agent, const_cast<EFI_GUID *>(&kProbeSetGuid), EFI_NATIVE_INTERFACE,
                                           &AgentInterface),
            EFI_SUCCESS);
  EFI_HANDLE Engine = nullptr;
  UINTN Size = sizeof(Engine);
  ASSERT_EQ(
      Bs()->LocateHandle(ByProtocol, const_cast<EFI_GUID *>(&gFormPresentationProtocolGuid), nullptr, &Size, &Engine),
      EFI_SUCCESS);
  VOID *Interface = nullptr;
  ASSERT_EQ(Bs()->OpenProtocol(Engine, const_cast<EFI_GUID *>(&gFormPresentationProtocolGuid), &Interface, Agent,
                               Engine, EFI_OPEN_PROTOCOL_BY_DRIVER | EFI_OPEN_PROTOCOL_EXCLUSIVE),
            EFI_SUCCESS);
  EXPECT_TRUE(EFI_ERROR(Bs()->UnloadImage(Image_)));
  EXPECT_EQ(Bs()->LocateProtocol(const_cast<EFI_GUID *>(&gFormPresentationProtocolGuid), nullptr, &Interface),
            EFI_SUCCESS)
      << "still there, and the image still loaded";
  ASSERT_EQ(Bs()->CloseProtocol(Engine, const_cast<EFI_GUID *>(&gFormPresentationProtocolGuid), Agent, Engine),
            EFI_SUCCESS);
  EXPECT_EQ(Bs()->UnloadImage(Image_), EFI_SUCCESS);
  EXPECT_EQ(Bs()->LocateProtocol(const_cast<EFI_GUID *>(&gFormPresentationProtocolGuid), nullptr, &Interface),
            EFI_NOT_FOUND);
}

VOID EFIAPI SignalTheEventIn(EFI_EVENT Event, VOID *Context)
{
  gBS->SignalEvent(*static_cast<EFI_EVENT *>(Context));
}

TEST_F(FormpaneTest, ModalFormIgnoresEscAndHotKeys)
{
  Start("{esc}{f2}{snap modal}\r");
  Records Form(Strings_);
  Form.Form.Attribute = DISPLAY_FORM_MODAL;
  Form.AddHotKey(SCAN_F2, BROWSER_ACTION_FORM_EXIT, u"F2=Leave");
  DISPLAY_STATEMENT &Box = Form.Add(CheckboxOp(kPrompt, 1));
  Box.Value.Type = EFI_IFR_TYPE_BOOLEAN;
  ASSERT_EQ(Present(Form), EFI_SUCCESS);
  EXPECT_EQ(Input_.Action, 0u) << "neither Esc nor the hot key left";
  EXPECT_EQ(Input_.InputValue.Value.b, TRUE) << "Enter on the checkbox ended it";
  const std::string Modal = Snapshot("modal");
  EXPECT_EQ(Modal.find("┌"), std::string::npos) << "no title or footer box on a modal form";
  EXPECT_THAT(Modal, ::testing::HasSubstr("Setting"));
}

TEST_F(FormpaneTest, RefreshComesBackToTheSameQuestion)
{
  Start("{down}{down}{snap before}{wait 1s}{snap after}{esc}");
  EFI_EVENT Refresh = nullptr;
  ASSERT_EQ(Bs()->CreateEvent(0, 0, nullptr, nullptr, &Refresh), EFI_SUCCESS);
  auto Build = [&](Records &Form) {
    Form.Form.RefreshEvent = Refresh;
    for (int Index = 0; Index < 4; Index++) {
      DISPLAY_STATEMENT &Box = Form.Add(CheckboxOp(kPrompt, UINT16(1 + Index)));
      Box.Value.Type = EFI_IFR_TYPE_BOOLEAN;
    }
  };
  // The browser signals its refresh while the form waits for a key.
  EFI_EVENT Timer = nullptr;
  ASSERT_EQ(Bs()->CreateEvent(EVT_TIMER | EVT_NOTIFY_SIGNAL, TPL_CALLBACK, SignalTheEventIn, &Refresh, &Timer),
            EFI_SUCCESS);
  Records First(Strings_);
  Build(First);
  ASSERT_EQ(Bs()->SetTimer(Timer, TimerRelative, 5000000), EFI_SUCCESS);
  ASSERT_EQ(Present(First), EFI_SUCCESS);
  EXPECT_EQ(Input_.Action, BROWSER_ACTION_NONE) << "the refresh returns with no action";
  Records Second(Strings_);
  Build(Second);
  ASSERT_EQ(Present(Second), EFI_SUCCESS);
  EXPECT_EQ(Input_.Action, BROWSER_ACTION_FORM_EXIT);
  const auto Before = Lines(Snapshot("before"));
  const auto After = Lines(Snapshot("after"));
  ASSERT_GE(Before.size(), 26u);
  ASSERT_GE(After.size(), 26u);
  EXPECT_EQ(Before[26 + 6].substr(30 * 3, 3), "07 ") << "the third question highlighted";
  EXPECT_EQ(After[26 + 6].substr(30 * 3, 3), "07 ") << "and again after the refresh";
  Bs()->CloseEvent(Timer);
  Bs()->CloseEvent(Refresh);
}

// One question on a form, highlighted, fed Keys; what the engine hands back.
class FormpaneEditTest : public FormpaneTest {
protected:
  // The question's text of string Id in the forms' package.
  std::u16string StringOf(EFI_STRING_ID Id)
  {
    EFI_HII_STRING_PROTOCOL *Strings = Database_.StringProtocol();
    CHAR16 Text[128] = {};
    UINTN Size = sizeof(Text);
    if (EFI_ERROR(Strings->GetString(Strings, "en-US", Strings_, Id, Text, &Size, nullptr))) {
      return u"(none)";
    }
    return Text;
  }
};

TEST_F(FormpaneEditTest, ValueTextsShowEachKindOfQuestion)
{
  struct Case {
    const char *Name;
    Bytes OpCode;
    UINT8 Type;
    UINT64 Value;
    const char *Text;
  };
  const Case Cases[] = {
      {"CheckedBox", CheckboxOp(kPrompt, 1), EFI_IFR_TYPE_BOOLEAN, 1, "[X]"},
      {"ClearBox", CheckboxOp(kPrompt, 1), EFI_IFR_TYPE_BOOLEAN, 0, "[ ]"},
      {"SignedByte", NumericOp(1, 1, EFI_IFR_DISPLAY_INT_DEC, 0x80, 0x7F, 1), EFI_IFR_TYPE_NUM_SIZE_8, 0xFF, "[-1]"},
      {"HexByte", NumericOp(1, 1, EFI_IFR_DISPLAY_UINT_HEX, 0, 0xFF, 1), EFI_IFR_TYPE_NUM_SIZE_8, 0xFF, "[ff]"},
      {"SmallestSigned", NumericOp(1, 8, EFI_IFR_DISPLAY_INT_DEC, 0, 0, 1), EFI_IFR_TYPE_NUM_SIZE_64,
       0x8000000000000000ULL, "[-9223372036854775808]"},
      {"UnsignedWord", NumericOp(1, 2, EFI_IFR_DISPLAY_UINT_DEC, 0, 0, 1), EFI_IFR_TYPE_NUM_SIZE_16, 65535, "[65535]"},
      {"UnreadableMonth", DateTimeOp(EFI_IFR_DATE_OP, 1, 0), EFI_IFR_TYPE_DATE, 2024 | (0xFFULL << 16) | (1ULL << 24),
       "[??/01/2024]"},
      {"EmptyString", StringOp(1, 0, 8), EFI_IFR_TYPE_STRING, 0, "_"},
  };
  std::string Script;
  for (size_t Index = 0; Index < sizeof(Cases) / sizeof(Cases[0]); Index++) {
    Script += "{snap value-" + std::to_string(Index) + "}{esc}";
  }
  Start(Script);
  size_t Index = 0;
  for (const Case &C : Cases) {
    Records Form(Strings_);
    DISPLAY_STATEMENT &Statement = Form.Add(C.OpCode);
    Statement.Value.Type = C.Type;
    Statement.Value.Value.u64 = C.Value;
    ASSERT_EQ(Present(Form), EFI_SUCCESS) << C.Name;
    EXPECT_THAT(Snapshot("value-" + std::to_string(Index++)),
                ::testing::HasSubstr(std::string("Setting") + std::string(20, ' ') + C.Text))
        << C.Name;
  }
}

TEST_F(FormpaneEditTest, CheckboxSelectedWritesTheInvertedValueAtOnce)
{
  Start("\r");
  Records Form(Strings_);
  DISPLAY_STATEMENT &Box = Form.Add(CheckboxOp(kPrompt, 1));
  Box.Value.Type = EFI_IFR_TYPE_BOOLEAN;
  Box.Value.Value.b = TRUE;
  ASSERT_EQ(Present(Form), EFI_SUCCESS);
  EXPECT_EQ(Input_.SelectedStatement, &Box);
  EXPECT_EQ(Input_.InputValue.Type, EFI_IFR_TYPE_BOOLEAN);
  EXPECT_EQ(Input_.InputValue.Value.b, FALSE);
}

TEST_F(FormpaneEditTest, DigitsAndStepsGiveTheNewValue)
{
  struct Case {
    const char *Name;
    Bytes OpCode;
    UINT8 Type;
    UINT64 Value;
    const char *Keys; // after the form is shown
    UINT64 Expected;  // InputValue.Value as 64 bits
    bool MarkShown;   // "!!" on the screen at the snapshot
  };
  const Case Cases[] = {
      {"HourDigitsPastTheLimit", DateTimeOp(EFI_IFR_TIME_OP, 1, 0), EFI_IFR_TYPE_TIME, 10 | (20 << 8) | (30 << 16),
       "\r24{snap mark}\r", 2 | (20 << 8) | (30 << 16), true},
      {"PlusOnSecond59Wraps", DateTimeOp(EFI_IFR_TIME_OP, 1, 0), EFI_IFR_TYPE_TIME, 10 | (20 << 8) | (59 << 16),
       "{right}{right}{snap mark}+", 10 | (20 << 8), false},
      {"MinusOnSecond0Wraps", DateTimeOp(EFI_IFR_TIME_OP, 1, 0), EFI_IFR_TYPE_TIME, 10 | (20 << 8),
       "{right}{right}{snap mark}-", 10 | (20 << 8) | (59 << 16), false},
      {"LeapDayToAnotherYear", DateTimeOp(EFI_IFR_DATE_OP, 1, 0), EFI_IFR_TYPE_DATE, 2024 | (2 << 16) | (29 << 24),
       "{right}{right}\r2023{snap mark}\r", 2023 | (2 << 16) | (1 << 24), false},
      {"MarchThirtyFirstToApril", DateTimeOp(EFI_IFR_DATE_OP, 1, 0), EFI_IFR_TYPE_DATE, 2024 | (3 << 16) | (31 << 24),
       "\r4{snap mark}\r", 2024 | (4 << 16) | (30 << 24), false},
      {"SignedBelowTheMinimum", NumericOp(1, 1, EFI_IFR_DISPLAY_INT_DEC, UINT8(-100), 100, 1), EFI_IFR_TYPE_NUM_SIZE_8,
       0, "\r-101{snap mark}\r", UINT64(-10), true},
      {"TwentyDigitsOverflow", NumericOp(1, 8, EFI_IFR_DISPLAY_UINT_DEC, 0, 0, 1), EFI_IFR_TYPE_NUM_SIZE_64, 0,
       "\r99999999999999999999{snap mark}\r", 9999999999999999999ULL, true},
      {"StepUpToTheMaximumOfAllOnes", NumericOp(1, 8, EFI_IFR_DISPLAY_UINT_DEC, 0, 0, 10), EFI_IFR_TYPE_NUM_SIZE_64,
       ~0ULL - 5, "{snap mark}+", ~0ULL, false},
      {"StepUpFromTheMaximumWraps", NumericOp(1, 8, EFI_IFR_DISPLAY_UINT_DEC, 3, 0, 10), EFI_IFR_TYPE_NUM_SIZE_64,
       ~0ULL, "{snap mark}+", 3, false},
      {"HexDigits", NumericOp(1, 2, EFI_IFR_DISPLAY_UINT_HEX, 0, 0, 1), EFI_IFR_TYPE_NUM_SIZE_16, 0,
       "\r1aF{snap mark}\r", 0x1AF, false},
  };
  std::string Script;
  for (size_t Index = 0; Index < sizeof(Cases) / sizeof(Cases[0]); Index++) {
    Script += NumberedSnaps(Cases[Index].Keys, Index);
  }
  Start(Script);
  size_t Index = 0;
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    const std::string Mine = "-" + std::to_string(Index++);
    Records Form(Strings_);
    DISPLAY_STATEMENT &Statement = Form.Add(C.OpCode);
    Statement.Value.Type = C.Type;
    Statement.Value.Value.u64 = C.Value;
    ASSERT_EQ(Present(Form), EFI_SUCCESS);
    EXPECT_EQ(Input_.SelectedStatement, &Statement);
    EXPECT_EQ(Input_.InputValue.Type, C.Type);
    UINT64 Got = 0;
    std::memcpy(&Got, &Input_.InputValue.Value, C.Type == EFI_IFR_TYPE_TIME ? 3 : C.Type == EFI_IFR_TYPE_DATE ? 4 : 8);
    if (C.Type == EFI_IFR_TYPE_NUM_SIZE_8) {
      Got &= 0xFF;
    }
    EXPECT_EQ(Got, C.Type == EFI_IFR_TYPE_NUM_SIZE_8 ? (C.Expected & 0xFF) : C.Expected);
    const auto Mark = Lines(Snapshot("mark" + Mine));
    ASSERT_GE(Mark.size(), 26u);
    EXPECT_EQ(Mark[25].substr(26, 2) == "!!", C.MarkShown) << Mark[25];
  }
}

EFI_STATUS EFIAPI NoPasswordSet(DISPLAY_FORM *, DISPLAY_STATEMENT *, CHAR16 *Text);
EFI_STATUS EFIAPI PasswordSet(DISPLAY_FORM *, DISPLAY_STATEMENT *, CHAR16 *Text);

// What the stand-in password checks were told: "(null)" for NULL.
std::vector<std::u16string> gChecked;

EFI_STATUS EFIAPI NoPasswordSet(DISPLAY_FORM *, DISPLAY_STATEMENT *, CHAR16 *Text)
{
  gChecked.push_back(Text == nullptr ? u"(null)" : Text);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI PasswordSet(DISPLAY_FORM *, DISPLAY_STATEMENT *, CHAR16 *Text)
{
  gChecked.push_back(Text == nullptr ? u"(null)" : Text);
  if (Text == nullptr) {
    return EFI_SUCCESS;
  }
  return Text[0] == 0 ? EFI_ALREADY_STARTED : std::u16string(Text) == u"old" ? EFI_SUCCESS : EFI_NOT_READY;
}

TEST_F(FormpaneEditTest, TextBoxesTakeAtMostMaxSizeAndPasswordsShowStars)
{
  struct Case {
    const char *Name;
    Bytes OpCode;
    DISPLAY_PASSWORD_CHECK Check;
    const char *Keys;
    EFI_STATUS Result;   // of the edit: EFI_SUCCESS when a value came back
    std::u16string Text; // the stored text
    const char *Screen;  // at the snapshot
    std::vector<std::u16string> Checked;
  };
  const Case Cases[] = {
      {"SixthCharacterIgnored",
       StringOp(1, 0, 5),
       nullptr,
       "\r{bs}abcdef{snap box}\r",
       EFI_SUCCESS,
       u"abcde",
       "abcde",
       {}},
      {"MaxSizeZeroTakesNothing",
       StringOp(1, 0, 0),
       nullptr,
       "\rxy{snap box}\r",
       EFI_SUCCESS,
       u"",
       "Please type in your data",
       {}},
      {"TooShortIsRefused",
       StringOp(1, 3, 8),
       nullptr,
       "\rab\r{snap box}\r{esc}",
       EFI_DEVICE_ERROR,
       u"",
       "Please enter enough characters",
       {}},
      {"NoPasswordYetAsksNewAndConfirmation",
       PasswordOp(1, 0, 8),
       NoPasswordSet,
       "\rab{snap box}\rab\r",
       EFI_SUCCESS,
       u"ab",
       "**",
       {u""}},
      {"DifferentConfirmation",
       PasswordOp(1, 0, 8),
       NoPasswordSet,
       "\rab\rcd\r{snap box}\r{esc}",
       EFI_INVALID_PARAMETER,
       u"",
       "Passwords are not the same",
       {u"", u"(null)"}},
      {"WrongOldPassword",
       PasswordOp(1, 0, 8),
       PasswordSet,
       "\rxx\r{snap box}\r{esc}",
       EFI_NOT_READY,
       u"",
       "Incorrect password",
       {u"", u"xx"}},
      {"RightOldPasswordThenNew",
       PasswordOp(1, 0, 8),
       PasswordSet,
       "\rold\rnew\r{snap box}new\r",
       EFI_SUCCESS,
       u"new",
       "Please confirm your new password",
       {u"", u"old"}},
  };
  std::string Script;
  for (size_t Index = 0; Index < sizeof(Cases) / sizeof(Cases[0]); Index++) {
    Script += NumberedSnaps(Cases[Index].Keys, Index);
  }
  Start(Script);
  size_t Index = 0;
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    const std::string Box = "box-" + std::to_string(Index++);
    gChecked.clear();
    Records Form(Strings_);
    DISPLAY_STATEMENT &Statement = Form.Add(C.OpCode);
    Statement.Value.Type = EFI_IFR_TYPE_STRING;
    Statement.PasswordCheck = C.Check;
    ASSERT_EQ(Present(Form), EFI_SUCCESS);
    if (C.Result == EFI_SUCCESS) {
      EXPECT_EQ(Input_.InputValue.Type, EFI_IFR_TYPE_STRING);
      EXPECT_TRUE(StringOf(Input_.InputValue.Value.string) == C.Text);
    } else {
      EXPECT_EQ(Input_.InputValue.Type, DISPLAY_VALUE_TYPE_NONE) << "a failed edit hands nothing back";
      EXPECT_EQ(Input_.Action, BROWSER_ACTION_FORM_EXIT);
    }
    EXPECT_THAT(Snapshot(Box), ::testing::HasSubstr(C.Screen));
    EXPECT_TRUE(gChecked == C.Checked) << gChecked.size();
  }
}

TEST_F(FormpaneEditTest, SelectionPopUpChoosesScrollsAndReorders)
{
  Start("\r{snap long-top}{down}{down}{down}{down}{down}{down}{down}{down}{down}{down}{down}{down}{down}{down}{down}"
        "{down}{snap long-down}\r"
        "\r-{snap reorder}\r"
        "\r\r{esc}");
  // Twenty options: more than the statement area's rows.
  Records Long(Strings_);
  DISPLAY_STATEMENT &OneOf = Long.Add(OneOfOp(kPrompt, 1));
  OneOf.Value.Type = EFI_IFR_TYPE_NUM_SIZE_8;
  OneOf.Value.Value.u8 = 1;
  for (UINT8 Value = 1; Value <= 20; Value++) {
    Long.AddOption(OneOf, OptionOp(Value % 2 == 0 ? kOptionA : kOptionB, EFI_IFR_TYPE_NUM_SIZE_8, {Value}));
  }
  ASSERT_EQ(Present(Long), EFI_SUCCESS);
  EXPECT_EQ(Input_.InputValue.Type, EFI_IFR_TYPE_NUM_SIZE_8);
  EXPECT_EQ(Input_.InputValue.Value.u8, 17);
  EXPECT_THAT(Snapshot("long-top"), ::testing::HasSubstr("▼"));
  EXPECT_THAT(Snapshot("long-top"), ::testing::Not(::testing::HasSubstr("▲")));
  EXPECT_THAT(Snapshot("long-down"), ::testing::HasSubstr("▲")) << "scrolled with the highlight";

  // An ordered list: "-" moves the first value down, Enter hands back the new order.
  auto Ordered = [this](Records &Form) -> DISPLAY_STATEMENT & {
    DISPLAY_STATEMENT &List = Form.Add(OrderedListOp(kPrompt, 2, 3));
    List.Value.Type = EFI_IFR_TYPE_BUFFER;
    List.Value.Buffer = Form.Keep({1, 2, 3});
    List.Value.BufferLen = 3;
    Form.AddOption(List, OptionOp(kOptionA, EFI_IFR_TYPE_NUM_SIZE_8, {1}));
    Form.AddOption(List, OptionOp(kOptionB, EFI_IFR_TYPE_NUM_SIZE_8, {2}));
    Form.AddOption(List, OptionOp(kPrompt, EFI_IFR_TYPE_NUM_SIZE_8, {3}));
    return List;
  };
  Records Reorder(Strings_);
  Ordered(Reorder);
  ASSERT_EQ(Present(Reorder), EFI_SUCCESS);
  ASSERT_NE(Input_.InputValue.Buffer, nullptr);
  ASSERT_EQ(Input_.InputValue.BufferLen, 3);
  EXPECT_EQ(Bytes(Input_.InputValue.Buffer, Input_.InputValue.Buffer + 3), Bytes({2, 1, 3}));
  Bs()->FreePool(Input_.InputValue.Buffer);
  // Enter with the order unchanged changes nothing: the form stays until Esc.
  Records Unchanged(Strings_);
  Ordered(Unchanged);
  ASSERT_EQ(Present(Unchanged), EFI_SUCCESS);
  EXPECT_EQ(Input_.InputValue.Type, DISPLAY_VALUE_TYPE_NONE);
  EXPECT_EQ(Input_.Action, BROWSER_ACTION_FORM_EXIT);
}

TEST_F(FormpaneEditTest, ValuesMatchingNoOptionAreCorrectedOnce)
{
  Start("{snap one-of}\r{snap list}\r");
  Records OneOfForm(Strings_);
  DISPLAY_STATEMENT &OneOf = OneOfForm.Add(OneOfOp(kPrompt, 1));
  OneOf.Value.Type = EFI_IFR_TYPE_NUM_SIZE_8;
  OneOf.Value.Value.u8 = 9;
  OneOfForm.AddOption(OneOf, OptionOp(kOptionA, EFI_IFR_TYPE_NUM_SIZE_8, {4}));
  OneOfForm.AddOption(OneOf, OptionOp(kOptionB, EFI_IFR_TYPE_NUM_SIZE_8, {5}));
  ASSERT_EQ(Present(OneOfForm), EFI_SUCCESS) << "the browser gets the corrected value";
  EXPECT_THAT(Snapshot("one-of"), ::testing::HasSubstr("Question value mismatch with Option value!"));
  EXPECT_EQ(Input_.SelectedStatement, &OneOf);
  EXPECT_EQ(Input_.InputValue.Type, EFI_IFR_TYPE_NUM_SIZE_8);
  EXPECT_EQ(Input_.InputValue.Value.u8, 4) << "the first option's value";

  Records ListForm(Strings_);
  DISPLAY_STATEMENT &List = ListForm.Add(OrderedListOp(kPrompt, 2, 3));
  List.Value.Type = EFI_IFR_TYPE_BUFFER;
  List.Value.Buffer = ListForm.Keep({2, 0, 0});
  List.Value.BufferLen = 3;
  ListForm.AddOption(List, OptionOp(kOptionA, EFI_IFR_TYPE_NUM_SIZE_8, {1}));
  ListForm.AddOption(List, OptionOp(kOptionB, EFI_IFR_TYPE_NUM_SIZE_8, {2}));
  ListForm.AddOption(List, OptionOp(kPrompt, EFI_IFR_TYPE_NUM_SIZE_8, {3}));
  ASSERT_EQ(Present(ListForm), EFI_SUCCESS);
  EXPECT_THAT(Snapshot("list"), ::testing::HasSubstr("Question value mismatch with Option value!"));
  ASSERT_NE(Input_.InputValue.Buffer, nullptr);
  EXPECT_EQ(Bytes(Input_.InputValue.Buffer, Input_.InputValue.Buffer + 3), Bytes({2, 1, 3}))
      << "the missing options appended";
  Bs()->FreePool(Input_.InputValue.Buffer);
}

} // namespace
} // namespace Host::Test
