// The form probe driver image, started on a board with the HII services and the form
// browser: its generated form sets reach the display engine's double as records, its
// buffer store is read and written through its own configuration access, its EFI
// store becomes the variable, and its callback set's callbacks (reported on the serial
// port) change values, refuse, ask for each action request, rebuild a form, open the
// form set again and read and write the browser's data.
#include "FormBrowser.h"

#include "HiiConfigRouting.h"
#include "HiiDatabase.h"
#include "IfrFormSet.h"
#include "Images.h"
#include "PresentationDouble.h"
#include "TestBoard.h"

#include "FormProbe/FormProbeIds.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cctype>
#include <fstream>
#include <iterator>
#include <sstream>

namespace Host::Test {
namespace {

using ::testing::ElementsAre;

// The fixture's constructor starts the HII database, config routing and form browser on the board,
// loads the probe, and keeps the protocol through which the tests call SendForm. Members are built
// in declaration order before the constructor body runs, so the services exist by the time the
// driver images start. Tests queue answers in a PresentationDouble, call Send, then compare the
// recorded forms and the probe's new serial lines.
class FormProbeBrowserTest : public BoardTest {
protected:
  // Checks here are EXPECT and not ASSERT, because a fatal assertion returns from the function and
  // GoogleTest cannot use it in a constructor. After a failure the constructor therefore goes on
  // and the test body still runs.
  FormProbeBrowserTest() : Database_(B()), Routing_(B()), Browser_(B())
  {
    // Device paths from text for links by device path, then the probe.
    for (const char *Name : {"DevicePathText.efi", "FormProbe.efi"}) {
      // A file that cannot be opened gives an empty vector here, so the trouble shows up as a
      // failed LoadImage below, labelled with the image's name.
      std::ifstream In(std::string(TESSEL_IMAGE_DIR) + "/" + Name, std::ios::binary);
      std::vector<UINT8> File{std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>()};
      EFI_HANDLE Image = nullptr;
      EXPECT_EQ(Bs()->LoadImage(FALSE, B().Images().BoardImage(), nullptr, File.data(), File.size(), &Image),
                EFI_SUCCESS)
          << Name;
      EXPECT_EQ(Bs()->StartImage(Image, nullptr, nullptr), EFI_SUCCESS) << Name;
    }
    // The protocol is looked up by GUID, as a driver would find it, so the tests enter the browser
    // through its published interface and not through the Browser_ object.
    VOID *Interface = nullptr;
    EXPECT_EQ(B().Protocols().LocateProtocol(&gEfiFormBrowser2ProtocolGuid, nullptr, &Interface), EFI_SUCCESS);
    Protocol_ = static_cast<EFI_FORM_BROWSER2_PROTOCOL *>(Interface);
    NewSerialLines(); // what the probe said as it started
  }

  // Every HII handle, for SendForm to search.
  std::vector<EFI_HII_HANDLE> Handles()
  {
    // The first call passes no buffer and serves to learn the size in bytes, so its status is
    // ignored. The second call fills a vector of Size / sizeof(EFI_HII_HANDLE) entries and must
    // succeed.
    UINTN Size = 0;
    Database_.ListPackageLists(EFI_HII_PACKAGE_TYPE_ALL, nullptr, &Size, nullptr);
    std::vector<EFI_HII_HANDLE> List(Size / sizeof(EFI_HII_HANDLE));
    EXPECT_EQ(Database_.ListPackageLists(EFI_HII_PACKAGE_TYPE_ALL, nullptr, &Size, List.data()), EFI_SUCCESS);
    return List;
  }

  // Shows one form set, picked out of the database's handles by its GUID. Form id 0 with no screen
  // dimensions leaves the start form and the layout to the browser. The call returns when the
  // queued answers have ended the session, so a test can check the double and the serial log
  // straight afterwards.
  EFI_STATUS Send(const EFI_GUID &FormSet, EFI_BROWSER_ACTION_REQUEST *Request)
  {
    std::vector<EFI_HII_HANDLE> List = Handles();
    return Protocol_->SendForm(Protocol_, List.data(), List.size(), const_cast<EFI_GUID *>(&FormSet), 0, nullptr,
                               Request);
  }

  // The probe's serial lines written since the last call.
  std::vector<std::string> NewSerialLines()
  {
    // The whole log is read again on each call, and SerialSeen_ tells how many of its bytes
    // earlier calls have used. If the log held 500 bytes last time and holds 620 now, the last 120
    // are parsed. The std::min keeps substr from throwing should the log be shorter than the
    // remembered offset.
    std::ifstream In(StateDir() / "serial.log", std::ios::binary);
    std::string All{std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>()};
    std::istringstream Lines(All.substr(std::min(SerialSeen_, All.size())));
    SerialSeen_ = All.size();
    std::vector<std::string> Probe;
    for (std::string Line; std::getline(Lines, Line);) {
      // getline removes the line feed alone, so the carriage return of a serial line must go too
      // or the exact comparisons would fail.
      if (!Line.empty() && Line.back() == '\r') {
        Line.pop_back();
      }
      // The prefix is 11 characters long, so "FormProbe: Callback 0 5" becomes "Callback 0 5".
      // ExtractConfig lines are dropped, which keeps the expected lists free of how often the
      // browser reads the driver's store.
      if (Line.starts_with("FormProbe: ") && !Line.starts_with("FormProbe: ExtractConfig")) {
        Probe.push_back(Line.substr(11));
      }
    }
    return Probe;
  }

  // Returns "(none)" when GetString fails, be it for an unknown id or for a text that does not fit
  // in 63 characters and a terminator. A string that exists but is empty returns "", and the
  // password test depends on that difference.
  std::string StringOf(EFI_HII_HANDLE Handle, EFI_STRING_ID Id)
  {
    CHAR16 Text[64] = {};
    UINTN Size = sizeof(Text);
    if (Database_.GetString("en-US", Handle, Id, Text, &Size, nullptr) != EFI_SUCCESS) {
      return "(none)";
    }
    return Narrow(Text);
  }

  HiiDatabase Database_;
  HiiConfigRouting Routing_;
  FormBrowser Browser_;
  // Points at the interface installed in the protocol database; the fixture does not own it.
  EFI_FORM_BROWSER2_PROTOCOL *Protocol_ = nullptr;
  // Byte offset into serial.log up to which NewSerialLines has reported.
  size_t SerialSeen_ = 0;
};

// What the callback set's driver reports for Action on each question of its main form
// that asks for callbacks.
std::vector<std::string> MainFormCalls(UINT32 Action)
{
  // The ids stand in the order in which the browser is expected to call back, since the tests
  // compare the lines exactly. FORM_OPEN gives 12 lines, the 11 callbacks plus the rebuild line
  // right after the opener's; another action gives 11. A new callback question on the main form
  // needs its id here, at its place in that order.
  std::vector<std::string> Lines;
  for (EFI_QUESTION_ID Id : {kCbOpener, kCbRetrieved, kCbGuarded, kCbRefusedRef, kCbSubRef, kCbNested, kCbData,
                             kCbReset, kCbSubmit, kCbExit, kCbPassword}) {
    Lines.push_back("Callback " + std::to_string(Action) + " " + std::to_string(Id));
    if (Action == EFI_BROWSER_ACTION_FORM_OPEN && Id == kCbOpener) {
      Lines.push_back("section rebuilt (Success)");
    }
  }
  return Lines;
}

std::vector<std::string> SubFormCalls(UINT32 Action)
{
  // The sub-form's value question kCbSubValue is not in this list, so editing it adds no callback
  // line to the expected output.
  std::vector<std::string> Lines;
  for (EFI_QUESTION_ID Id : {kCbSubmitExit, kCbDiscardExit, kCbApply, kCbDiscard}) {
    Lines.push_back("Callback " + std::to_string(Action) + " " + std::to_string(Id));
  }
  return Lines;
}

// The lines for entering the main form: FORM_OPEN for the whole form first, then RETRIEVE for the
// whole form, never alternating by question. That makes 12 + 11 = 23 lines, and they are expected
// again when the browser comes back from the sub-form.
std::vector<std::string> Opened()
{
  std::vector<std::string> Lines = MainFormCalls(EFI_BROWSER_ACTION_FORM_OPEN);
  const std::vector<std::string> Retrieve = MainFormCalls(EFI_BROWSER_ACTION_RETRIEVE);
  Lines.insert(Lines.end(), Retrieve.begin(), Retrieve.end());
  return Lines;
}

// Puts lists of lines end to end, so an expected log can be written as the phases of a session.
std::vector<std::string> Join(std::initializer_list<std::vector<std::string>> Parts)
{
  std::vector<std::string> All;
  for (const auto &Part : Parts) {
    All.insert(All.end(), Part.begin(), Part.end());
  }
  return All;
}

// One callback line. The cases mostly pass the action as a number: 0 is CHANGING, 1 CHANGED, 2
// RETRIEVE, 3 FORM_OPEN and 4 FORM_CLOSE.
std::string Call(UINT32 Action, EFI_QUESTION_ID Id)
{
  return "Callback " + std::to_string(Action) + " " + std::to_string(Id);
}

TEST_F(FormProbeBrowserTest, TheProbesBufferSetIsPresentedAndSavedThroughItsDriver)
{
  PresentationDouble Engine(B());
  // One answer is used for each time the form is drawn: the first drawing sets the flag, the
  // second the word, and the third submits and exits. That is why three calls are expected, and
  // why Calls[1] shows the effect of the flag alone.
  Engine.Answers = {{kProbeFlag, 1, {}, {}, 0},
                    {kProbeWord, 0xA5A5, {}, {}, 0},
                    {0, {}, {}, {}, BROWSER_ACTION_SUBMIT | BROWSER_ACTION_EXIT}};
  // 99 is no action request, so the later comparison proves that SendForm wrote the output itself.
  EFI_BROWSER_ACTION_REQUEST Request = 99;
  ASSERT_EQ(Send(kFormProbeBufferSetGuid, &Request), EFI_SUCCESS);
  EXPECT_EQ(Request, EFI_BROWSER_ACTION_REQUEST_NONE);
  ASSERT_EQ(Engine.Calls.size(), 3U);
  const SeenForm &First = Engine.Calls[0];
  EXPECT_EQ(First.FormId, kFormProbeMainForm);
  ASSERT_FALSE(First.Statements.empty());
  EXPECT_EQ(First.Statements[0].OpCode, EFI_IFR_SUBTITLE_OP);
  ASSERT_EQ(First.Statements[0].Nested.size(), 2U);
  EXPECT_EQ(First.Statements[0].Nested[1].QuestionId, kProbeLevel);
  EXPECT_EQ(First.Find(kProbeLevel)->Value.Value.u8, 1); // the driver's block, not the default
  EXPECT_EQ(First.Find(kProbeLevel)->Options.size(), 2U);
  EXPECT_EQ(First.Find(kProbeLoose)->Value.Value.u16, 42);
  EXPECT_TRUE(First.Find(kProbePassword)->HasPasswordCheck);
  EXPECT_NE(First.Find(kProbeHidden), nullptr);
  // The flag was the one value changed since the first drawing, so this pair shows that
  // expressions are evaluated again after an edit: one question disappears and another turns grey.
  EXPECT_EQ(Engine.Calls[1].Find(kProbeHidden), nullptr);
  EXPECT_EQ(Engine.Calls[1].Find(kProbeGrey)->Attribute, DISPLAY_STATEMENT_GRAYED_BY_EXPRESSION);

  // Shown again, the values come back from the driver's block.
  PresentationDouble Again(B());
  // This double has no answers queued, and the session is expected to end after a single drawing.
  // The first double still exists, yet the drawing must arrive at the newer one.
  ASSERT_EQ(Send(kFormProbeBufferSetGuid, &Request), EFI_SUCCESS);
  ASSERT_EQ(Again.Calls.size(), 1U);
  EXPECT_EQ(Again.Calls[0].Find(kProbeWord)->Value.Value.u16, 0xA5A5);
  EXPECT_EQ(Again.Calls[0].Find(kProbeFlag)->Value.Value.b, TRUE);
  EXPECT_EQ(Again.Calls[0].Find(kProbeHidden), nullptr);
}

TEST_F(FormProbeBrowserTest, TheProbesVariableSetWritesTheVariableAndAsksForAReset)
{
  PresentationDouble Engine(B());
  // The change and the save are two drawings. Request must then come back as RESET, and the
  // browser must also remember that a reset is due, which ResetRequired reports.
  Engine.Answers = {{kProbeMode, 1, {}, {}, 0}, {0, {}, {}, {}, BROWSER_ACTION_SUBMIT | BROWSER_ACTION_EXIT}};
  EFI_BROWSER_ACTION_REQUEST Request = 99;
  // Found by its platform-setup class among every handle of the database.
  ASSERT_EQ(Send(gEfiHiiPlatformSetupFormsetGuid, &Request), EFI_SUCCESS);
  EXPECT_EQ(Request, EFI_BROWSER_ACTION_REQUEST_RESET);
  // The buffer is larger than the expected data and is cut to the returned size, so ElementsAre
  // checks the length of the variable, four bytes, along with its contents.
  std::vector<UINT8> Value(8);
  UINTN Size = Value.size();
  UINT32 Attributes = 0;
  // Adjacent literals are joined, so the u"" in front of the macro makes the name a UTF-16 string
  // as GetVariable needs.
  ASSERT_EQ(Rt()->GetVariable(const_cast<CHAR16 *>(u"" FORM_PROBE_VARIABLE_NAME),
                              const_cast<EFI_GUID *>(&kFormProbeVariableSetGuid), &Attributes, &Size, Value.data()),
            EFI_SUCCESS);
  Value.resize(Size);
  EXPECT_THAT(Value, ElementsAre(1, 0, 0, 0));
  EXPECT_EQ(Attributes, EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS);
  EXPECT_TRUE(Browser_.ResetRequired());
}

TEST_F(FormProbeBrowserTest, FormOpenOfASuppressedQuestionRebuildsTheSectionBeforeTheFormIsDrawn)
{
  PresentationDouble Engine(B());
  Engine.Answers = {{0, {}, {}, {}, BROWSER_ACTION_FORM_EXIT}};
  EFI_BROWSER_ACTION_REQUEST Request = 99;
  ASSERT_EQ(Send(kFormProbeCallbackSetGuid, &Request), EFI_SUCCESS);
  // Nothing was edited, so the log must hold the opening and closing callbacks and no CHANGING
  // line.
  EXPECT_THAT(NewSerialLines(),
              ::testing::ElementsAreArray(Join({Opened(), MainFormCalls(EFI_BROWSER_ACTION_FORM_CLOSE)})));
  ASSERT_EQ(Engine.Calls.size(), 1U);
  const SeenForm &Form = Engine.Calls[0];
  // The opener is not drawn, yet its FORM_OPEN line was required above: suppression hides a
  // question from the display but does not keep its callback from running.
  EXPECT_EQ(Form.Find(kCbOpener), nullptr);
  // The text the callback put between the labels is drawn, with its new string.
  ASSERT_GE(Form.Statements.size(), 2U);
  EXPECT_EQ(Form.Statements[0].OpCode, EFI_IFR_GUID_OP);
  EXPECT_EQ(Form.Statements[1].OpCode, EFI_IFR_TEXT_OP);
  EXPECT_EQ(StringOf(Form.HiiHandle, Form.Statements[1].Prompt), "Section built 1");
  // RETRIEVE filled the value kept by the browser, which counts as no change.
  EXPECT_EQ(Form.Find(kCbRetrieved)->Value.Value.u8, 77);
  EXPECT_FALSE(Form.Changed);
  EXPECT_EQ(Request, EFI_BROWSER_ACTION_REQUEST_NONE);
}

// One scripted session on the callback set and what must be seen of it. Answers and Shown have the
// same length in each case of the table, because the browser draws once for every answer it takes.
struct CallbackCase {
  const char *Name;
  std::vector<Answer> Answers;
  std::vector<std::string> Serial;                       // after the form opened, up to its close
  // The highlighted question is 0 when a form is newly entered. After an edit, or on return from a
  // link, it is the question last used.
  std::vector<std::pair<UINT16, EFI_QUESTION_ID>> Shown; // form and highlighted question of each call
  EFI_BROWSER_ACTION_REQUEST Request;
  std::vector<UINT8> Block; // the driver's store afterwards, read back through the next SendForm
  // Extra checks on the recorded forms. It stands last and has a default, so that a case can leave
  // it out of its initialiser.
  std::function<void(const std::vector<SeenForm> &)> Also = {};
};

std::vector<CallbackCase> CallbackCases()
{
  // Leaves the current form: from the sub-form it goes back to the main form, and from the main
  // form it ends the session. Cases that still hold an unsaved edit on the main form end with
  // Discard instead, so nothing reaches the driver on the way out.
  const Answer Leave = {0, {}, {}, {}, BROWSER_ACTION_FORM_EXIT};
  const Answer Discard = {0, {}, {}, {}, BROWSER_ACTION_DISCARD | BROWSER_ACTION_EXIT};
  // What a save sends to the driver, as offset and width in bytes and a hexadecimal value. Setting
  // kCbGuarded to 4 and saving gives offset 0 and value 04; setting kCbSubValue to 9 gives offset
  // 2 and value 09.
  const std::string Routed0 = "RouteConfig &OFFSET=0000&WIDTH=0001&VALUE=04";
  const std::string Routed2 = "RouteConfig &OFFSET=0002&WIDTH=0001&VALUE=09";
  // In these cases a refused CHANGING is followed by no CHANGED, as with 13 against the accepted
  // 12. Following the sub-form link logs its CHANGING with a rebuild, the main form's FORM_CLOSE,
  // then the sub-form's FORM_OPEN and RETRIEVE; coming back logs the sub-form's FORM_CLOSE and the
  // full opening again. A RouteConfig line is expected just where something is saved, so its
  // absence proves that RESET and EXIT dropped the pending 4.
  return {
      {"a refused CHANGING keeps the value",
       {{kCbGuarded, 13, {}, {}, 0}, Leave},
       {Call(0, kCbGuarded)},
       {{kFormProbeCallbackForm, 0}, {kFormProbeCallbackForm, kCbGuarded}},
       EFI_BROWSER_ACTION_REQUEST_NONE,
       {0, 0, 0, 0}},
      {"an accepted change gets CHANGING and CHANGED",
       {{kCbGuarded, 12, {}, {}, 0}, Discard},
       {Call(0, kCbGuarded), Call(1, kCbGuarded)},
       {{kFormProbeCallbackForm, 0}, {kFormProbeCallbackForm, kCbGuarded}},
       EFI_BROWSER_ACTION_REQUEST_NONE,
       {0, 0, 0, 0}},
      {"a refused link is not followed",
       {{kCbRefusedRef}, Leave},
       {Call(0, kCbRefusedRef)},
       {{kFormProbeCallbackForm, 0}, {kFormProbeCallbackForm, kCbRefusedRef}},
       EFI_BROWSER_ACTION_REQUEST_NONE,
       {0, 0, 0, 0}},
      {"RESET leaves with the reset request",
       {{kCbGuarded, 4, {}, {}, 0}, {kCbReset}},
       {Call(0, kCbGuarded), Call(1, kCbGuarded), Call(0, kCbReset), Call(1, kCbReset)},
       {{kFormProbeCallbackForm, 0}, {kFormProbeCallbackForm, kCbGuarded}},
       EFI_BROWSER_ACTION_REQUEST_RESET,
       {0, 0, 0, 0}},
      {"SUBMIT saves all and leaves",
       {{kCbGuarded, 4, {}, {}, 0}, {kCbSubmit}},
       {Call(0, kCbGuarded), Call(1, kCbGuarded), Call(0, kCbSubmit), Call(1, kCbSubmit), Routed0},
       {{kFormProbeCallbackForm, 0}, {kFormProbeCallbackForm, kCbGuarded}},
       EFI_BROWSER_ACTION_REQUEST_NONE,
       {4, 0, 0, 0}},
      {"EXIT leaves discarding",
       {{kCbGuarded, 4, {}, {}, 0}, {kCbExit}},
       {Call(0, kCbGuarded), Call(1, kCbGuarded), Call(0, kCbExit), Call(1, kCbExit)},
       {{kFormProbeCallbackForm, 0}, {kFormProbeCallbackForm, kCbGuarded}},
       EFI_BROWSER_ACTION_REQUEST_NONE,
       {0, 0, 0, 0}},
      {"FORM_SUBMIT_EXIT saves the form and goes back to the link",
       {{kCbGuarded, 4, {}, {}, 0}, {kCbSubRef}, {kCbSubValue, 9, {}, {}, 0}, {kCbSubmitExit}, Discard},
       Join({{Call(0, kCbGuarded), Call(1, kCbGuarded), Call(0, kCbSubRef), "section rebuilt (Success)"},
             MainFormCalls(4),
             SubFormCalls(3),
             SubFormCalls(2),
             {Call(0, kCbSubmitExit), Call(1, kCbSubmitExit), Routed2},
             SubFormCalls(4),
             Opened()}),
       {{kFormProbeCallbackForm, 0},
        {kFormProbeCallbackForm, kCbGuarded},
        {kFormProbeCallbackSubForm, 0},
        {kFormProbeCallbackSubForm, kCbSubValue},
        {kFormProbeCallbackForm, kCbSubRef}},
       EFI_BROWSER_ACTION_REQUEST_NONE,
       {0, 0, 9, 0}},
      {"FORM_DISCARD_EXIT discards the form and goes back",
       {{kCbSubRef}, {kCbSubValue, 9, {}, {}, 0}, {kCbDiscardExit}, Leave},
       Join({{Call(0, kCbSubRef), "section rebuilt (Success)"},
             MainFormCalls(4),
             SubFormCalls(3),
             SubFormCalls(2),
             {Call(0, kCbDiscardExit), Call(1, kCbDiscardExit)},
             SubFormCalls(4),
             Opened()}),
       {{kFormProbeCallbackForm, 0},
        {kFormProbeCallbackSubForm, 0},
        {kFormProbeCallbackSubForm, kCbSubValue},
        {kFormProbeCallbackForm, kCbSubRef}},
       EFI_BROWSER_ACTION_REQUEST_NONE,
       {0, 0, 0, 0}},
      {"FORM_DISCARD discards the form and stays",
       {{kCbGuarded, 4, {}, {}, 0}, {kCbSubRef}, {kCbSubValue, 9, {}, {}, 0}, {kCbDiscard}, Leave, Discard},
       Join({{Call(0, kCbGuarded), Call(1, kCbGuarded), Call(0, kCbSubRef), "section rebuilt (Success)"},
             MainFormCalls(4),
             SubFormCalls(3),
             SubFormCalls(2),
             {Call(0, kCbDiscard), Call(1, kCbDiscard)},
             SubFormCalls(4),
             Opened()}),
       {{kFormProbeCallbackForm, 0},
        {kFormProbeCallbackForm, kCbGuarded},
        {kFormProbeCallbackSubForm, 0},
        {kFormProbeCallbackSubForm, kCbSubValue},
        {kFormProbeCallbackSubForm, kCbDiscard},
        {kFormProbeCallbackForm, kCbSubRef}},
       EFI_BROWSER_ACTION_REQUEST_NONE,
       {0, 0, 0, 0},
       [](const std::vector<SeenForm> &Calls) {
         // Calls[4] is the sub-form drawn after the discard: the 9 entered before is back to 0.
         // The discard reaches no further than its form, so the 4 on the main form still counts as
         // a change and is there again in Calls[5].
         EXPECT_EQ(Calls[4].Find(kCbSubValue)->Value.Value.u8, 0);
         EXPECT_TRUE(Calls[4].Changed); // the main form's edit stays
         EXPECT_EQ(Calls[5].Find(kCbGuarded)->Value.Value.u8, 4);
       }},
      {"FORM_APPLY saves the form and stays",
       {{kCbSubRef}, {kCbSubValue, 9, {}, {}, 0}, {kCbApply}, Leave, Leave},
       Join({{Call(0, kCbSubRef), "section rebuilt (Success)"},
             MainFormCalls(4),
             SubFormCalls(3),
             SubFormCalls(2),
             {Call(0, kCbApply), Call(1, kCbApply), Routed2},
             SubFormCalls(4),
             Opened()}),
       {{kFormProbeCallbackForm, 0},
        {kFormProbeCallbackSubForm, 0},
        {kFormProbeCallbackSubForm, kCbSubValue},
        {kFormProbeCallbackSubForm, kCbApply},
        {kFormProbeCallbackForm, kCbSubRef}},
       EFI_BROWSER_ACTION_REQUEST_NONE,
       {0, 0, 9, 0}},
  };
}

// GoogleTest builds a new fixture object for each case, so every case loads and starts the probe
// anew.
class FormProbeCallbackTest : public FormProbeBrowserTest, public ::testing::WithParamInterface<CallbackCase> {};

TEST_P(FormProbeCallbackTest, IsCalledInOrderAndItsAnswerActedOn)
{
  const CallbackCase &Case = GetParam();
  {
    PresentationDouble Engine(B());
    Engine.Answers.assign(Case.Answers.begin(), Case.Answers.end());
    EFI_BROWSER_ACTION_REQUEST Request = 99;
    ASSERT_EQ(Send(kFormProbeCallbackSetGuid, &Request), EFI_SUCCESS);
    EXPECT_EQ(Request, Case.Request);
    std::vector<std::string> Serial = NewSerialLines();
    // Opening and closing the main form frame every case; RouteConfig lines are cut to
    // their start.
    const std::vector<std::string> Open = Opened();
    // The three-iterator std::equal below reads Open.size() lines from Serial without checking its
    // end, so a shorter log has to stop the test here.
    ASSERT_GE(Serial.size(), Open.size());
    EXPECT_TRUE(std::equal(Open.begin(), Open.end(), Serial.begin()));
    Serial.erase(Serial.begin(), Serial.begin() + Open.size());
    const std::vector<std::string> Close = MainFormCalls(EFI_BROWSER_ACTION_FORM_CLOSE);
    // The size is tested first, because Serial.end() - Close.size() would otherwise point before
    // the beginning. The closing lines are taken from the end, which leaves a FORM_CLOSE logged
    // earlier, on the way to the sub-form, in the part compared with the case.
    if (Serial.size() >= Close.size() && std::equal(Close.begin(), Close.end(), Serial.end() - Close.size())) {
      Serial.erase(Serial.end() - Close.size(), Serial.end());
    } else {
      ADD_FAILURE() << "the main form was not closed last";
    }
    // A configuration's elements without its header.
    for (std::string &Line : Serial) {
      // The header before the first &OFFSET= names the store and is the same for any value, so the
      // cases give just the elements. A line without elements stays as it is.
      if (Line.starts_with("RouteConfig ") && Line.find("&OFFSET=") != std::string::npos) {
        Line = "RouteConfig " + Line.substr(Line.find("&OFFSET="));
      }
    }
    EXPECT_THAT(Serial, ::testing::ElementsAreArray(Case.Serial));
    std::vector<std::pair<UINT16, EFI_QUESTION_ID>> Shown;
    for (const SeenForm &Form : Engine.Calls) {
      Shown.push_back({Form.FormId, Form.Highlighted});
    }
    EXPECT_THAT(Shown, ::testing::ElementsAreArray(Case.Shown));
    if (Case.Also) {
      Case.Also(Engine.Calls);
    }
    // The driver's block as the next SendForm reads it.
    PresentationDouble Again(B());
    Again.Answers = {{0, {}, {}, {}, BROWSER_ACTION_EXIT}};
    ASSERT_EQ(Send(kFormProbeCallbackSetGuid, &Request), EFI_SUCCESS);
    ASSERT_EQ(Again.Calls.size(), 1U);
    // Bytes 0 and 1 belong to questions on the main form, the form this session draws. Saving the
    // sub-form's byte 2 is proved by the RouteConfig line in the case's serial lines.
    EXPECT_EQ(Again.Calls[0].Find(kCbGuarded)->Value.Value.u8, Case.Block[0]);
    EXPECT_EQ(Again.Calls[0].Find(kCbDataValue)->Value.Value.u8, Case.Block[1]);
  }
}

TEST_F(FormProbeBrowserTest, LinksIntoOtherFormSetsByGuidAndByDevicePathTextComeBackToTheLink)
{
  PresentationDouble Engine(B());
  const Answer Leave = {0, {}, {}, {}, BROWSER_ACTION_FORM_EXIT};
  // Each link is followed by a Leave for the place it leads to. The last link leads nowhere: its
  // form is drawn once with the error status, where the Leave given is not acted on, and once more
  // with the status cleared, where the final Leave ends the session. Eleven answers thus match the
  // eleven drawings in Expected.
  Engine.Answers = {{kCbSubRef},    Leave, {kCbRef3},     Leave, {kCbRef4}, Leave,
                    {kCbRef4First}, Leave, {kCbRef4Lost}, Leave, Leave};
  EFI_BROWSER_ACTION_REQUEST Request = 99;
  ASSERT_EQ(Send(kFormProbeCallbackSetGuid, &Request), EFI_SUCCESS);
  struct Seen {
    EFI_GUID FormSet;
    UINT16 Form;
    EFI_QUESTION_ID Highlighted;
    UINT32 Status;
  };
  const Seen Expected[] = {
      {kFormProbeCallbackSetGuid, kFormProbeCallbackForm, 0, 0},
      {kFormProbeCallbackSetGuid, kFormProbeCallbackSubForm, 0, 0},
      {kFormProbeCallbackSetGuid, kFormProbeCallbackForm, kCbSubRef, 0},
      {kFormProbeBufferSetGuid, kFormProbeSecondForm, 0, 0},
      {kFormProbeCallbackSetGuid, kFormProbeCallbackForm, kCbRef3, 0},
      {kFormProbeVariableSetGuid, kFormProbeMainForm, kProbeMode, 0}, // REF4 names the question
      {kFormProbeCallbackSetGuid, kFormProbeCallbackForm, kCbRef4, 0},
      {kFormProbeBufferSetGuid, kFormProbeMainForm, 0, 0}, // form 0 and no question: its first form
      {kFormProbeCallbackSetGuid, kFormProbeCallbackForm, kCbRef4First, 0},
      {kFormProbeCallbackSetGuid, kFormProbeCallbackForm, kCbRef4Lost, BROWSER_STATUS_DEVICE_PATH_FAILED},
      {kFormProbeCallbackSetGuid, kFormProbeCallbackForm, kCbRef4Lost, 0},
  };
  // The count must match before the loop, which indexes Calls by the position in Expected.
  ASSERT_EQ(Engine.Calls.size(), std::size(Expected));
  for (size_t Index = 0; Index < std::size(Expected); Index++) {
    SCOPED_TRACE(Index);
    EXPECT_TRUE(SameGuid(Engine.Calls[Index].FormSetGuid, Expected[Index].FormSet));
    EXPECT_EQ(Engine.Calls[Index].FormId, Expected[Index].Form);
    EXPECT_EQ(Engine.Calls[Index].Highlighted, Expected[Index].Highlighted);
    EXPECT_EQ(Engine.Calls[Index].Status, Expected[Index].Status);
  }
  // Each form set shown in its own right ends its presentation, so the outer one is
  // painted anew: three inner sets, the link's callback, and the outer set.
  EXPECT_EQ(Engine.Ends, 5);
  // The section the link's CHANGING built is on the sub-form when it is first drawn.
  const SeenForm &Sub = Engine.Calls[1];
  ASSERT_GE(Sub.Statements.size(), 2U);
  EXPECT_EQ(Sub.Statements[1].OpCode, EFI_IFR_TEXT_OP);
  EXPECT_EQ(StringOf(Sub.HiiHandle, Sub.Statements[1].Prompt), "Page built 1");
  // Another set is entered without closing this form; the buffer set's first form has
  // a callback question of its own driver.
  const std::string BufferAction = std::to_string(kProbeAction);
  // The links into other sets add no lines of this set, neither FORM_CLOSE nor a second opening.
  // The buffer set is entered twice, but its callback question is on the first form and not on the
  // second, so its open, retrieve and close lines appear once.
  EXPECT_THAT(NewSerialLines(),
              ::testing::ElementsAreArray(
                  Join({Opened(),
                        {Call(0, kCbSubRef), "section rebuilt (Success)"},
                        MainFormCalls(4),
                        SubFormCalls(3),
                        SubFormCalls(2),
                        SubFormCalls(4),
                        Opened(),
                        {"Callback 3 " + BufferAction, "Callback 2 " + BufferAction, "Callback 4 " + BufferAction},
                        MainFormCalls(EFI_BROWSER_ACTION_FORM_CLOSE)})));
}

TEST_F(FormProbeBrowserTest, ACallbacksSendFormOfItsOwnSetKeepsTheOuterEditsAndReadsItsOwnData)
{
  PresentationDouble Engine(B());
  // The answers run through both sessions in turn. Drawings 0 and 1 are the outer form; choosing
  // kCbNested makes its callback call SendForm, which takes drawings 2 to 4; drawing 5 is the
  // outer form again after the callback has returned.
  Engine.Answers = {{kCbGuarded, 5, {}, {}, 0},
                    {kCbNested},
                    // The inner session: its own copy, edited, read and written by a callback, saved.
                    {kCbGuarded, 7, {}, {}, 0},
                    {kCbData},
                    {0, {}, {}, {}, BROWSER_ACTION_SUBMIT | BROWSER_ACTION_EXIT},
                    // The outer form again.
                    {0, {}, {}, {}, BROWSER_ACTION_DISCARD | BROWSER_ACTION_EXIT}};
  EFI_BROWSER_ACTION_REQUEST Request = 99;
  ASSERT_EQ(Send(kFormProbeCallbackSetGuid, &Request), EFI_SUCCESS);
  ASSERT_EQ(Engine.Calls.size(), 6U);
  EXPECT_EQ(Engine.Calls[2].Find(kCbGuarded)->Value.Value.u8, 0); // the driver's block, not the outer edit
  EXPECT_FALSE(Engine.Calls[2].Changed);
  EXPECT_EQ(Engine.Calls[4].Find(kCbDataValue)->Value.Value.u8, 0x5A); // written by the inner callback
  EXPECT_TRUE(Engine.Calls[4].Changed);
  const SeenForm &Outer = Engine.Calls[5];
  EXPECT_TRUE(SameGuid(Outer.FormSetGuid, kFormProbeCallbackSetGuid));
  // The outer session keeps its own copy of the store. It still holds its unsaved 5 and a data
  // value of 0, although the inner session has just saved 7 and 0x5A to the driver.
  EXPECT_EQ(Outer.Find(kCbGuarded)->Value.Value.u8, 5);
  EXPECT_EQ(Outer.Find(kCbDataValue)->Value.Value.u8, 0);
  EXPECT_TRUE(Outer.Changed);
  EXPECT_EQ(Outer.Highlighted, kCbNested);
  // The inner session ended its presentation, and the outer form is painted anew.
  EXPECT_GT(Outer.EndsBefore, Engine.Calls[4].EndsBefore);
  const std::vector<std::string> Serial = NewSerialLines();
  // The first byte is the value of kCbGuarded as the callback sees it through the browser. 07 is
  // the inner edit; 05 would mean that it was given the outer session's data.
  const auto Data = std::find(Serial.begin(), Serial.end(), "browser data 07 00 00");
  ASSERT_NE(Data, Serial.end()) << "the inner callback read the inner edit";
  EXPECT_NE(std::find(Serial.begin(), Serial.end(), "nested SendForm (Success)"), Serial.end());
  // The inner save wrote both inner values; the outer edit was never saved.
  std::vector<std::string> Routed;
  for (const std::string &Line : Serial) {
    if (Line.starts_with("RouteConfig ")) {
      Routed.push_back(Line.substr(Line.find("&OFFSET=")));
    }
  }
  // A single RouteConfig carries both inner values in order of offset. The outer session's discard
  // adds no second one.
  EXPECT_THAT(Routed, ElementsAre("&OFFSET=0000&WIDTH=0001&VALUE=07&OFFSET=0001&WIDTH=0001&VALUE=5a"));
  PresentationDouble Again(B());
  ASSERT_EQ(Send(kFormProbeCallbackSetGuid, &Request), EFI_SUCCESS);
  // If the outer session had written its copy back on leaving, the stored value would be 5 here.
  EXPECT_EQ(Again.Calls[0].Find(kCbGuarded)->Value.Value.u8, 7);
  EXPECT_EQ(Again.Calls[0].Find(kCbDataValue)->Value.Value.u8, 0x5A);
}

// The engine's password dialogue on the callback set's password: the check with an
// empty text, then, when a password is set, with the old one; a new one comes back
// stored as a string of the form's package, as the engine stores it.
struct PasswordTurn {
  const CHAR16 *Old;              // typed when the check says a password is set
  const CHAR16 *New;              // nullptr: no new password (the dialogue ends with the NULL check)
  std::vector<EFI_STATUS> Checks; // what each check answered
};

TEST_F(FormProbeBrowserTest, PasswordsAreSetChangedWithTheOldOneAndNeverLeftInTheDatabase)
{
  // Each turn depends on the password left by the one before: none, then pass1, then pass2, which
  // the last two turns do not change. The callbacks below keep pointers to these elements, so the
  // vector must not grow or shrink once they are made.
  std::vector<PasswordTurn> Turns = {
      {nullptr, u"pass1", {}}, // none set: only the new one is asked
      {u"pass1", u"pass2", {}},
      {u"wrong", nullptr, {}},
      {u"pass2", nullptr, {}}, // accepted, then the confirmation differs
  };
  std::vector<EFI_STRING_ID> Stored;
  PresentationDouble Engine(B());
  for (PasswordTurn &Turn : Turns) {
    Answer Dialogue;
    // The callback runs later, inside SendForm, when this loop has ended. It therefore holds its
    // own pointer to its turn, while the things taken by reference live to the end of the test.
    Dialogue.OnRecords = [&, Turn = &Turn](DISPLAY_FORM &Form, const std::vector<DISPLAY_STATEMENT *> &Records,
                                           DISPLAY_USER_INPUT &Input) {
      DISPLAY_STATEMENT *Password = nullptr;
      for (DISPLAY_STATEMENT *Record : Records) {
        if (QuestionIdOf(Record->OpCode) == kCbPassword) {
          Password = Record;
        }
      }
      // A failed ASSERT in here returns from the callback alone and the session goes on; the
      // checks after SendForm then find the turn's answers missing.
      ASSERT_NE(Password, nullptr);
      ASSERT_NE(Password->PasswordCheck, nullptr);
      CHAR16 Empty[1] = {};
      // The empty text asks whether a password is set. EFI_SUCCESS means none is, and the dialogue
      // goes straight to the new one; EFI_ALREADY_STARTED means the old one must be typed first.
      Turn->Checks.push_back(Password->PasswordCheck(&Form, Password, Empty));
      if (Turn->Checks.back() != EFI_SUCCESS) {
        // PasswordCheck takes a writable CHAR16 pointer, so the constant text is copied. Old must
        // not be null in a turn that finds a password set.
        std::u16string Old = Turn->Old;
        Turn->Checks.push_back(Password->PasswordCheck(&Form, Password, Old.data()));
        if (Turn->Checks.back() != EFI_SUCCESS) {
          return; // "Incorrect password"
        }
      }
      // With no new password the dialogue is ended by a null text and nothing is put in Input, so
      // no value is handed to the browser.
      if (Turn->New == nullptr) {
        Turn->Checks.push_back(Password->PasswordCheck(&Form, Password, nullptr));
        return;
      }
      EFI_STRING_ID Id = 0;
      ASSERT_EQ(Database_.NewString(Form.HiiHandle, &Id, "en-US", nullptr, Turn->New, nullptr), EFI_SUCCESS);
      Stored.push_back(Id);
      // The size counts bytes with the terminator: "pass1" gives (5 + 1) * 2 = 12. The text goes
      // into pool memory because it has to outlive this callback, and the test does not free it
      // after handing it over.
      const size_t Size = (std::u16string(Turn->New).size() + 1) * sizeof(CHAR16);
      VOID *Pool = nullptr;
      ASSERT_EQ(Bs()->AllocatePool(EfiBootServicesData, Size, &Pool), EFI_SUCCESS);
      std::memcpy(Pool, Turn->New, Size);
      Input.SelectedStatement = Password;
      Input.InputValue.Type = EFI_IFR_TYPE_STRING;
      Input.InputValue.Value.string = Id;
      Input.InputValue.Buffer = static_cast<UINT8 *>(Pool);
      Input.InputValue.BufferLen = UINT16(Size);
    };
    Engine.Answers.push_back(Dialogue);
  }
  Engine.Answers.push_back({0, {}, {}, {}, BROWSER_ACTION_EXIT});
  EFI_BROWSER_ACTION_REQUEST Request = 99;
  ASSERT_EQ(Send(kFormProbeCallbackSetGuid, &Request), EFI_SUCCESS);
  // The wrong password stops at EFI_NOT_READY with no third check. The last turn has three: the
  // question, the accepted old password, and the null text that ends the dialogue, which answers
  // EFI_SUCCESS even though a password is still set.
  EXPECT_THAT(Turns[0].Checks, ElementsAre(EFI_SUCCESS));
  EXPECT_THAT(Turns[1].Checks, ElementsAre(EFI_ALREADY_STARTED, EFI_SUCCESS));
  EXPECT_THAT(Turns[2].Checks, ElementsAre(EFI_ALREADY_STARTED, EFI_NOT_READY));
  EXPECT_THAT(Turns[3].Checks, ElementsAre(EFI_ALREADY_STARTED, EFI_SUCCESS, EFI_SUCCESS));
  std::vector<std::string> Serial = NewSerialLines();
  const std::vector<std::string> Open = Opened();
  ASSERT_GE(Serial.size(), Open.size());
  Serial.erase(Serial.begin(), Serial.begin() + Open.size());
  const std::string Changing = Call(EFI_BROWSER_ACTION_CHANGING, kCbPassword);
  const std::string Changed = Call(EFI_BROWSER_ACTION_CHANGED, kCbPassword);
  // Each check reaches the driver as one CHANGING. Handing in a new password adds another
  // CHANGING, which stores it, and then CHANGED. Turn 0 made one check and so has two CHANGING
  // lines; turn 1 made two and has three. The refused and abandoned turns end without CHANGED.
  EXPECT_THAT(Serial,
              ::testing::ElementsAreArray(Join({
                  {Changing, "password none set", Changing, "password stored", Changed},
                  {Changing, "password set", Changing, "password accepted", Changing, "password stored", Changed},
                  {Changing, "password set", Changing, "password refused"},
                  {Changing, "password set", Changing, "password accepted", Changing, "password set"},
                  MainFormCalls(EFI_BROWSER_ACTION_FORM_CLOSE),
              })));
  // No text typed is left in the package list: neither the new ones the engine stored
  // nor the old ones the browser handed over.
  ASSERT_EQ(Stored.size(), 2U);
  EFI_HII_HANDLE Handle = Engine.Calls[0].HiiHandle;
  for (EFI_STRING_ID Id : Stored) {
    // An empty text and not "(none)" is expected: the string id stays valid while its text has
    // been wiped.
    EXPECT_EQ(StringOf(Handle, Id), "");
  }
  // The old passwords were put in the package by the browser under ids the test never learns, so
  // the ids from 1 to 399 are all searched. An id without a string reads as "(none)" and passes.
  for (EFI_STRING_ID Id = 1; Id < 400; Id++) {
    const std::string Text = StringOf(Handle, Id);
    EXPECT_TRUE(Text != "pass1" && Text != "pass2" && Text != "wrong") << "string " << Id << " holds " << Text;
  }
}

TEST_F(FormProbeBrowserTest, APasswordWithoutTheCallbackFlagCannotBeAskedFor)
{
  // It starts as EFI_SUCCESS, so the test also fails if the password question is not among the
  // records and the check is never made.
  EFI_STATUS Check = EFI_SUCCESS;
  PresentationDouble Engine(B());
  Answer Dialogue;
  // The callback does no more than make the check; this action then ends the session after the one
  // drawing.
  Dialogue.Action = BROWSER_ACTION_EXIT;
  Dialogue.OnRecords = [&](DISPLAY_FORM &Form, const std::vector<DISPLAY_STATEMENT *> &Records, DISPLAY_USER_INPUT &) {
    for (DISPLAY_STATEMENT *Record : Records) {
      if (QuestionIdOf(Record->OpCode) == kProbePassword) {
        CHAR16 Empty[1] = {};
        Check = Record->PasswordCheck(&Form, Record, Empty);
      }
    }
  };
  Engine.Answers = {Dialogue};
  EFI_BROWSER_ACTION_REQUEST Request = 99;
  ASSERT_EQ(Send(kFormProbeBufferSetGuid, &Request), EFI_SUCCESS);
  EXPECT_EQ(Check, EFI_UNSUPPORTED);
}

// Test names may hold only letters, digits and underscores, so other characters are replaced: "a
// refused link is not followed" becomes "a_refused_link_is_not_followed". Case names must still
// differ after this. The cast is needed because isalnum is undefined for a negative char.
INSTANTIATE_TEST_SUITE_P(Cases, FormProbeCallbackTest, ::testing::ValuesIn(CallbackCases()),
                         [](const ::testing::TestParamInfo<CallbackCase> &Info) {
                           std::string Name;
                           for (const char *At = Info.param.Name; *At != '\0'; At++) {
                             Name.push_back(std::isalnum(static_cast<unsigned char>(*At)) ? *At : '_');
                           }
                           return Name;
                         });

} // namespace
} // namespace Host::Test
