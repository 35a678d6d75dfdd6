/*
 * Presents the running text consoles as one console. The EFIAPI thunks find the splitter from the
 * protocol pointer they are called with and pass the call to a method, which forwards it to the
 * consoles in Consoles_ and folds their results into one status. ModeData_ is what callers read
 * through the output protocol's Mode pointer, so the output methods keep it current even with no
 * console running. Start brings a console up to the shared state before adding it to the list.
 * Notifies_ and each console's NotifyHandles share one index, and Pending_ carries a key from a
 * wait to the next read.
 */
#include "ConsoleSplitter.h"

#include "Board.h"
#include "Events.h"

#include <Protocol/DevicePath.h>

#include <cstring>

namespace Host {

namespace {

constexpr UINT32 kDriverVersion = 0x10;

// The cast works because Protocol is the first member of Record, so a pointer to the protocol is
// also a pointer to its record. A member placed before Protocol would break each thunk. This must
// point into a Record, not at a copy of the protocol structure.
template <typename T> ConsoleSplitter &OwnerOf(T *This)
{
  return *reinterpret_cast<ConsoleSplitter::Record<T> *>(This)->Owner;
}

EFI_STATUS EFIAPI OutReset(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, BOOLEAN Extended)
{
  return OwnerOf(This).OutputReset(Extended);
}
EFI_STATUS EFIAPI OutString(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, const CHAR16 *String)
{
  return OwnerOf(This).OutputString(String);
}
EFI_STATUS EFIAPI OutTestString(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, const CHAR16 *String)
{
  return OwnerOf(This).TestString(String);
}
EFI_STATUS EFIAPI OutQueryMode(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, UINTN Mode, UINTN *Columns, UINTN *Rows)
{
  return OwnerOf(This).QueryMode(Mode, Columns, Rows);
}
EFI_STATUS EFIAPI OutSetMode(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, UINTN Mode)
{
  return OwnerOf(This).SetMode(Mode);
}
EFI_STATUS EFIAPI OutSetAttribute(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, UINTN Attribute)
{
  return OwnerOf(This).SetAttribute(Attribute);
}
EFI_STATUS EFIAPI OutClearScreen(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This)
{
  return OwnerOf(This).ClearScreen();
}
EFI_STATUS EFIAPI OutSetCursorPosition(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, UINTN Column, UINTN Row)
{
  return OwnerOf(This).SetCursorPosition(Column, Row);
}
EFI_STATUS EFIAPI OutEnableCursor(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, BOOLEAN Visible)
{
  return OwnerOf(This).EnableCursor(Visible);
}

EFI_STATUS EFIAPI InReset(EFI_SIMPLE_TEXT_INPUT_PROTOCOL *This, BOOLEAN Extended)
{
  return OwnerOf(This).InputReset(Extended);
}
EFI_STATUS EFIAPI InReadKeyStroke(EFI_SIMPLE_TEXT_INPUT_PROTOCOL *This, EFI_INPUT_KEY *Key)
{
  if (Key == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // The plain protocol shares ReadKey with input-ex and drops the shift and toggle state. ReadKey
  // writes nothing when no key is ready, so the caller then gets a zeroed key along with
  // EFI_NOT_READY.
  EFI_KEY_DATA Data{};
  const EFI_STATUS Status = OwnerOf(This).ReadKey(&Data);
  *Key = Data.Key;
  return Status;
}

EFI_STATUS EFIAPI InExReset(EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL *This, BOOLEAN Extended)
{
  return OwnerOf(This).InputReset(Extended);
}
EFI_STATUS EFIAPI InExReadKeyStrokeEx(EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL *This, EFI_KEY_DATA *KeyData)
{
  // ReadKey stores through the pointer without a check, so null must stop here.
  if (KeyData == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  return OwnerOf(This).ReadKey(KeyData);
}
EFI_STATUS EFIAPI InExSetState(EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL *This, EFI_KEY_TOGGLE_STATE *State)
{
  return OwnerOf(This).SetState(State);
}
EFI_STATUS EFIAPI InExRegisterKeyNotify(EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL *This, EFI_KEY_DATA *KeyData,
                                        EFI_KEY_NOTIFY_FUNCTION Function, VOID **Handle)
{
  return OwnerOf(This).RegisterKeyNotify(KeyData, Function, Handle);
}
EFI_STATUS EFIAPI InExUnregisterKeyNotify(EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL *This, VOID *Handle)
{
  return OwnerOf(This).UnregisterKeyNotify(Handle);
}

// Serves both wait events. Context is the splitter given to CreateEvent, and Event tells which of
// the two has to be signalled.
VOID EFIAPI WaitForKeyCallback(EFI_EVENT Event, VOID *Context)
{
  static_cast<ConsoleSplitter *>(Context)->WaitForKeyNotify(Event);
}

// The protocols a console must carry for the splitter to run on it; input-ex is taken
// when present.
constexpr const EFI_GUID *kRequired[] = {&gEfiDevicePathProtocolGuid, &gEfiSimpleTextOutProtocolGuid,
                                         &gEfiSimpleTextInProtocolGuid};
// What CloseText closes. The device path is not listed because it is only looked up in Supported
// and never opened.
constexpr const EFI_GUID *kOpened[] = {&gEfiSimpleTextOutProtocolGuid, &gEfiSimpleTextInProtocolGuid,
                                       &gEfiSimpleTextInputExProtocolGuid};

// The first failure of a call made on every console, or success.
struct FirstFailure {
  EFI_STATUS Status = EFI_SUCCESS;
  void Add(EFI_STATUS Next)
  {
    // Once an error is held, later results are ignored, yet the caller's loop still reaches the
    // remaining consoles. Success, EFI_DEVICE_ERROR, EFI_UNSUPPORTED gives EFI_DEVICE_ERROR. A
    // warning is not an error, so the next status replaces it.
    if (!EFI_ERROR(Status)) {
      Status = Next;
    }
  }
};

} // namespace

ConsoleSplitter::ConsoleSplitter(Board &B) : BuiltinDriver(B, u"Console Splitter Driver", kDriverVersion)
{
  // Until a console supplies its own modes, QueryMode and SetMode work on this single entry, and
  // MaxMode has to agree with its size.
  Modes_ = {{80, 25}};
  ModeData_.MaxMode = 1;
  ModeData_.Mode = 0;
  ModeData_.Attribute = EFI_TEXT_ATTR(EFI_LIGHTGRAY, EFI_BLACK);
  ModeData_.CursorVisible = TRUE;

  Output_.Owner = Input_.Owner = InputEx_.Owner = this;
  // The initialiser is positional and must follow the member order of the protocol structure. Its
  // last member points at ModeData_ inside this object, so callers see a change to ModeData_ at
  // once, without a call.
  Output_.Protocol = {OutReset,        OutString,      OutTestString,        OutQueryMode,    OutSetMode,
                      OutSetAttribute, OutClearScreen, OutSetCursorPosition, OutEnableCursor, &ModeData_};
  // The null is the WaitForKey slot, filled by CreateEvent below.
  Input_.Protocol = {InReset, InReadKeyStroke, nullptr};
  InputEx_.Protocol = {InExReset,    InExReadKeyStrokeEx,   nullptr,
                       InExSetState, InExRegisterKeyNotify, InExUnregisterKeyNotify};

  EFI_BOOT_SERVICES *Bs = B.BootServices();
  // EVT_NOTIFY_WAIT runs the callback when someone checks or waits on the event while it is not
  // signalled, so consoles are polled for a key only on demand. Each step below runs only if the
  // one before worked, and Status_ keeps the failure for the owner to read.
  Status_ = Bs->CreateEvent(EVT_NOTIFY_WAIT, TPL_NOTIFY, WaitForKeyCallback, this, &Input_.Protocol.WaitForKey);
  if (!EFI_ERROR(Status_)) {
    Status_ = Bs->CreateEvent(EVT_NOTIFY_WAIT, TPL_NOTIFY, WaitForKeyCallback, this, &InputEx_.Protocol.WaitForKeyEx);
  }
  if (!EFI_ERROR(Status_)) {
    // Only a console's keys signal them.
    B.Events().MarkInputWait(Input_.Protocol.WaitForKey);
    B.Events().MarkInputWait(InputEx_.Protocol.WaitForKeyEx);
    // The protocols are published last, when their wait events exist.
    const auto Text = TextProtocols();
    Status_ = B.Protocols().InstallMultipleProtocolInterfaces(&Handle_, Text);
  }
}

ConsoleSplitter::~ConsoleSplitter()
{
  Board &B = Owner();
  EFI_SYSTEM_TABLE *St = B.SystemTable();
  // The system table holds pointers into this object, so they go before anything is torn down. A
  // table whose ConOut and ConIn both point elsewhere is left alone.
  if (St->ConOut == &Output_.Protocol || St->ConIn == &Input_.Protocol) {
    St->ConOut = nullptr;
    St->StdErr = nullptr;
    St->ConIn = nullptr;
    St->ConsoleOutHandle = St->StandardErrorHandle = St->ConsoleInHandle = nullptr;
    B.UpdateSystemTableCrc();
  }
  // Release needs the console's protocols still open, so it runs before the entry is destroyed.
  while (!Consoles_.empty()) {
    Release(*Consoles_.back());
    Consoles_.pop_back();
  }
  ProtocolDatabase &Protocols = B.Protocols();
  // Handle_ stays null if construction failed early, and the handle may already be gone from the
  // database.
  if (Handle_ != nullptr && Protocols.IsValidHandle(Handle_)) {
    Protocols.DestroyHandle(Handle_);
  }
  // Closed after the handle is destroyed, since the published protocols carry these events. A null
  // one was never created.
  for (EFI_EVENT Event : {Input_.Protocol.WaitForKey, InputEx_.Protocol.WaitForKeyEx}) {
    if (Event != nullptr) {
      B.BootServices()->CloseEvent(Event);
    }
  }
}

std::array<ProtocolDatabase::InterfacePair, 3> ConsoleSplitter::TextProtocols()
{
  return {{
      {&gEfiSimpleTextOutProtocolGuid, &Output_.Protocol},
      {&gEfiSimpleTextInProtocolGuid, &Input_.Protocol},
      {&gEfiSimpleTextInputExProtocolGuid, &InputEx_.Protocol},
  }};
}

std::vector<EFI_HANDLE> ConsoleSplitter::Consoles() const
{
  std::vector<EFI_HANDLE> Handles;
  for (const auto &C : Consoles_) {
    Handles.push_back(C->Controller);
  }
  return Handles;
}

void ConsoleSplitter::BecomeSystemConsole()
{
  EFI_SYSTEM_TABLE *St = Owner().SystemTable();
  St->ConsoleInHandle = St->ConsoleOutHandle = St->StandardErrorHandle = Handle_;
  // These pointers lead into the splitter itself, so it has to outlive their use; the destructor
  // takes them out again. The checksum covers the table's fields and must be renewed after they
  // change.
  St->ConIn = &Input_.Protocol;
  St->ConOut = St->StdErr = &Output_.Protocol;
  Owner().UpdateSystemTableCrc();
}

// ---------------------------------------------------------------------------------------
// Driver binding

EFI_STATUS ConsoleSplitter::OpenText(EFI_HANDLE Controller, const EFI_GUID *Protocol, VOID **Interface)
{
  // The controller is named both as the handle opened and as the controller it is opened for.
  // CloseText must pass the same pair with the same image handle, or the open record is not
  // matched.
  return Owner().BootServices()->OpenProtocol(Controller, Protocol, Interface, ImageHandle(), Controller,
                                              EFI_OPEN_PROTOCOL_BY_DRIVER);
}

void ConsoleSplitter::CloseText(EFI_HANDLE Controller)
{
  // Results are ignored on purpose: this also runs after a partly failed Start and for a console
  // without input-ex, where some of these were never opened.
  for (const EFI_GUID *Protocol : kOpened) {
    Owner().BootServices()->CloseProtocol(Controller, Protocol, ImageHandle(), Controller);
  }
}

EFI_STATUS ConsoleSplitter::Supported(EFI_HANDLE Controller, EFI_DEVICE_PATH_PROTOCOL *)
{
  // The splitter's own handle carries text protocols too, and running on it would forward each
  // call back to itself.
  if (Controller == nullptr || Controller == Handle_) {
    return EFI_UNSUPPORTED;
  }
  for (const auto &C : Consoles_) {
    if (C->Controller == Controller) {
      return EFI_ALREADY_STARTED;
    }
  }
  // Looked up without an open record: every connect asks about every handle.
  for (const EFI_GUID *Protocol : kRequired) {
    VOID *Interface = nullptr;
    if (EFI_ERROR(Owner().Protocols().HandleProtocol(Controller, Protocol, &Interface))) {
      return EFI_UNSUPPORTED;
    }
  }
  return EFI_SUCCESS;
}

EFI_STATUS ConsoleSplitter::Start(EFI_HANDLE Controller, EFI_DEVICE_PATH_PROTOCOL *)
{
  auto C = std::make_unique<Console>();
  C->Controller = Controller;
  EFI_STATUS Status = OpenText(Controller, &gEfiSimpleTextOutProtocolGuid, reinterpret_cast<VOID **>(&C->Out));
  if (!EFI_ERROR(Status)) {
    Status = OpenText(Controller, &gEfiSimpleTextInProtocolGuid, reinterpret_cast<VOID **>(&C->In));
  }
  if (EFI_ERROR(Status)) {
    // Covers both cases, output refused or output opened and input refused.
    CloseText(Controller);
    return Status;
  }
  if (EFI_ERROR(OpenText(Controller, &gEfiSimpleTextInputExProtocolGuid, reinterpret_cast<VOID **>(&C->InEx)))) {
    // Input-ex is optional. Null is the mark ReadKey, SetState and the notification code test
    // before using it.
    C->InEx = nullptr;
  }
  // Taken once. The flag is not cleared by Stop, so a console that starts after the first one has
  // gone is set to the modes already in use.
  if (!ModesTaken_) {
    TakeModeFrom(*C);
  }
  // Must follow TakeModeFrom, because it compares the console with ModeData_, and must come before
  // the console joins the list, so that its NotifyHandles already match Notifies_.
  CatchUp(*C);
  Consoles_.push_back(std::move(C));
  // Reads the front of the list, so the new console has to be in it by now.
  CopyCursor();
  return EFI_SUCCESS;
}

EFI_STATUS ConsoleSplitter::Stop(EFI_HANDLE Controller, UINTN, EFI_HANDLE *)
{
  for (auto It = Consoles_.begin(); It != Consoles_.end(); ++It) {
    if ((*It)->Controller == Controller) {
      // Release comes first, as erase destroys the Console it works on.
      Release(**It);
      Consoles_.erase(It);
      return EFI_SUCCESS;
    }
  }
  return EFI_DEVICE_ERROR;
}

void ConsoleSplitter::Release(Console &C)
{
  // Notifications are withdrawn while input-ex is still open; a null entry marks one this console
  // did not accept.
  if (C.InEx != nullptr) {
    for (VOID *Handle : C.NotifyHandles) {
      if (Handle != nullptr) {
        C.InEx->UnregisterKeyNotify(C.InEx, Handle);
      }
    }
  }
  C.NotifyHandles.clear();
  CloseText(C.Controller);
}

// The first console's modes become the splitter's, and so does what it shows.
void ConsoleSplitter::TakeModeFrom(const Console &C)
{
  const EFI_SIMPLE_TEXT_OUTPUT_MODE *Mode = C.Out->Mode;
  // ModesTaken_ stays false here, so the next console to start is asked instead and the default
  // mode remains until then.
  if (Mode == nullptr || Mode->MaxMode <= 0) {
    return;
  }
  std::vector<std::pair<UINTN, UINTN>> Modes;
  for (INT32 Number = 0; Number < Mode->MaxMode; Number++) {
    UINTN Columns = 0;
    UINTN Rows = 0;
    if (EFI_ERROR(C.Out->QueryMode(C.Out, UINTN(Number), &Columns, &Rows))) {
      // A mode that cannot be queried keeps its place as 0x0, so numbers still agree with the
      // console's. If mode 1 of three fails, mode 2 is still Modes_[2], and QueryMode and SetMode
      // refuse 1 because its column count is zero.
      Columns = Rows = 0;
    }
    Modes.push_back({Columns, Rows});
  }
  Modes_ = std::move(Modes);
  ModesTaken_ = true;
  ModeData_.MaxMode = Mode->MaxMode;
  ModeData_.Mode = Mode->Mode;
  ModeData_.Attribute = Mode->Attribute;
  ModeData_.CursorVisible = Mode->CursorVisible;
}

// A console that starts gets the notifications, mode, attribute and cursor set here.
void ConsoleSplitter::CatchUp(Console &C)
{
  for (const auto &N : Notifies_) {
    VOID *Handle = nullptr;
    if (C.InEx == nullptr || EFI_ERROR(C.InEx->RegisterKeyNotify(C.InEx, &N->Key, N->Function, &Handle))) {
      // A null is stored rather than skipped, so that entry i here still belongs to Notifies_[i].
      Handle = nullptr;
    }
    C.NotifyHandles.push_back(Handle);
  }
  const EFI_SIMPLE_TEXT_OUTPUT_MODE *Mode = C.Out->Mode;
  if (Mode == nullptr) {
    return;
  }
  // Each setting is sent only where it differs, so the console that just supplied the modes is not
  // switched again.
  if (Mode->Mode != ModeData_.Mode) {
    C.Out->SetMode(C.Out, UINTN(ModeData_.Mode));
  }
  if (Mode->Attribute != ModeData_.Attribute) {
    C.Out->SetAttribute(C.Out, UINTN(ModeData_.Attribute));
  }
  if (Mode->CursorVisible != ModeData_.CursorVisible) {
    C.Out->EnableCursor(C.Out, ModeData_.CursorVisible);
  }
}

// The cursor is where the first console has it.
void ConsoleSplitter::CopyCursor()
{
  // With no console to ask, the position the calling method stored in ModeData_ stands.
  if (Consoles_.empty() || Consoles_.front()->Out->Mode == nullptr) {
    return;
  }
  const EFI_SIMPLE_TEXT_OUTPUT_MODE *Mode = Consoles_.front()->Out->Mode;
  ModeData_.CursorColumn = Mode->CursorColumn;
  ModeData_.CursorRow = Mode->CursorRow;
}

// ---------------------------------------------------------------------------------------
// Output: every console; dropped while there is none.

EFI_STATUS ConsoleSplitter::OutputReset(BOOLEAN ExtendedVerification)
{
  FirstFailure Result;
  for (const auto &C : Consoles_) {
    Result.Add(C->Out->Reset(C->Out, ExtendedVerification));
  }
  // With no console the loop does nothing, so SetMode supplies the result and refuses if mode 0 is
  // not usable.
  if (Consoles_.empty()) {
    Result.Add(SetMode(0));
  }
  // Stored whatever the consoles returned; CopyCursor then replaces the cursor with the first
  // console's real one.
  ModeData_.Mode = 0;
  ModeData_.Attribute = EFI_TEXT_ATTR(EFI_LIGHTGRAY, EFI_BLACK);
  ModeData_.CursorColumn = ModeData_.CursorRow = 0;
  CopyCursor();
  return Result.Status;
}

EFI_STATUS ConsoleSplitter::OutputString(const CHAR16 *String)
{
  if (String == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  FirstFailure Result;
  for (const auto &C : Consoles_) {
    Result.Add(C->Out->OutputString(C->Out, String));
  }
  // Wrapping, scrolling and control characters are worked out by the console, so the new position
  // is read back from it.
  CopyCursor();
  return Result.Status;
}

EFI_STATUS ConsoleSplitter::TestString(const CHAR16 *String)
{
  if (String == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  FirstFailure Result;
  for (const auto &C : Consoles_) {
    Result.Add(C->Out->TestString(C->Out, String));
  }
  return Result.Status;
}

EFI_STATUS ConsoleSplitter::QueryMode(UINTN ModeNumber, UINTN *Columns, UINTN *Rows)
{
  if (Columns == nullptr || Rows == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // Zero columns marks a mode the first console could not describe.
  if (ModeNumber >= Modes_.size() || Modes_[ModeNumber].first == 0) {
    return EFI_UNSUPPORTED;
  }
  *Columns = Modes_[ModeNumber].first;
  *Rows = Modes_[ModeNumber].second;
  return EFI_SUCCESS;
}

EFI_STATUS ConsoleSplitter::SetMode(UINTN ModeNumber)
{
  if (ModeNumber >= Modes_.size() || Modes_[ModeNumber].first == 0) {
    return EFI_UNSUPPORTED;
  }
  FirstFailure Result;
  for (const auto &C : Consoles_) {
    Result.Add(C->Out->SetMode(C->Out, ModeNumber));
  }
  // The mode is recorded only if no console failed. The cursor is homed here for the case of no
  // console.
  if (!EFI_ERROR(Result.Status)) {
    ModeData_.Mode = INT32(ModeNumber);
    ModeData_.CursorColumn = ModeData_.CursorRow = 0;
  }
  CopyCursor();
  return Result.Status;
}

EFI_STATUS ConsoleSplitter::SetAttribute(UINTN Attribute)
{
  // Attribute bits above the colours and the wide flag are refused before a console sees them:
  // 0x47 passes, 0x100 does not.
  if ((Attribute & ~UINTN(0x7F | EFI_WIDE_ATTRIBUTE)) != 0) {
    return EFI_UNSUPPORTED;
  }
  FirstFailure Result;
  for (const auto &C : Consoles_) {
    Result.Add(C->Out->SetAttribute(C->Out, Attribute));
  }
  // Kept even if a console failed or none runs, so CatchUp can apply it to one that starts later.
  ModeData_.Attribute = INT32(Attribute);
  return Result.Status;
}

EFI_STATUS ConsoleSplitter::ClearScreen()
{
  FirstFailure Result;
  for (const auto &C : Consoles_) {
    Result.Add(C->Out->ClearScreen(C->Out));
  }
  ModeData_.CursorColumn = ModeData_.CursorRow = 0;
  CopyCursor();
  return Result.Status;
}

EFI_STATUS ConsoleSplitter::SetCursorPosition(UINTN Column, UINTN Row)
{
  // Positions count from zero within the current mode: in 80x25, column 79 and row 24 are the last
  // accepted.
  const auto &Size = Modes_[UINTN(ModeData_.Mode)];
  if (Column >= Size.first || Row >= Size.second) {
    return EFI_UNSUPPORTED;
  }
  FirstFailure Result;
  for (const auto &C : Consoles_) {
    Result.Add(C->Out->SetCursorPosition(C->Out, Column, Row));
  }
  ModeData_.CursorColumn = INT32(Column);
  ModeData_.CursorRow = INT32(Row);
  CopyCursor();
  return Result.Status;
}

EFI_STATUS ConsoleSplitter::EnableCursor(BOOLEAN Visible)
{
  FirstFailure Result;
  for (const auto &C : Consoles_) {
    Result.Add(C->Out->EnableCursor(C->Out, Visible));
  }
  ModeData_.CursorVisible = Visible;
  return Result.Status;
}

// ---------------------------------------------------------------------------------------
// Input: any console; no key while there is none.

EFI_STATUS ConsoleSplitter::InputReset(BOOLEAN ExtendedVerification)
{
  // A key taken by an earlier wait is input from before the reset and must not be read after it.
  Pending_.reset();
  FirstFailure Result;
  for (const auto &C : Consoles_) {
    Result.Add(C->In->Reset(C->In, ExtendedVerification));
  }
  return Result.Status;
}

EFI_STATUS ConsoleSplitter::ReadKey(EFI_KEY_DATA *Key)
{
  // The key held by a wait was read first, so it goes out before the consoles are asked, which
  // keeps keys in order.
  if (Pending_) {
    *Key = *Pending_;
    Pending_.reset();
    return EFI_SUCCESS;
  }
  for (const auto &C : Consoles_) {
    // Fresh for each console, so nothing left by a failed read reaches the caller. Consoles are
    // asked in start order and the first with a key wins.
    EFI_KEY_DATA Data{};
    EFI_STATUS Status = EFI_NOT_READY;
    if (C->InEx != nullptr) {
      Status = C->InEx->ReadKeyStrokeEx(C->InEx, &Data);
    } else {
      // Fills only the key itself; the shift and toggle state stay zero for a console without
      // input-ex.
      Status = C->In->ReadKeyStroke(C->In, &Data.Key);
    }
    if (!EFI_ERROR(Status)) {
      *Key = Data;
      return EFI_SUCCESS;
    }
  }
  return EFI_NOT_READY;
}

// A console's own wait event cannot be checked from here (its notification runs at this
// level): the key is read instead and kept for the reader.
void ConsoleSplitter::WaitForKeyNotify(EFI_EVENT Event)
{
  // Only one key can be held. Reading again while one is waiting would overwrite it.
  if (!Pending_) {
    EFI_KEY_DATA Key{};
    if (!EFI_ERROR(ReadKey(&Key))) {
      Pending_ = Key;
    }
  }
  // A key held since an earlier wait signals this event as well, so either wait event reports it
  // until it is read.
  if (Pending_) {
    Owner().BootServices()->SignalEvent(Event);
  }
}

EFI_STATUS ConsoleSplitter::SetState(EFI_KEY_TOGGLE_STATE *State)
{
  if (State == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  FirstFailure Result;
  for (const auto &C : Consoles_) {
    // Consoles without input-ex are passed over and do not count as failures. The state is not
    // stored, so CatchUp does not give it to a later console.
    if (C->InEx != nullptr) {
      Result.Add(C->InEx->SetState(C->InEx, State));
    }
  }
  return Result.Status;
}

EFI_STATUS ConsoleSplitter::RegisterKeyNotify(EFI_KEY_DATA *KeyData, EFI_KEY_NOTIFY_FUNCTION Function,
                                              VOID **NotifyHandle)
{
  if (KeyData == nullptr || Function == nullptr || NotifyHandle == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // A match returns the existing handle and registers nothing more, so one unregister ends it for
  // both callers.
  for (const auto &N : Notifies_) {
    if (N->Function == Function && std::memcmp(&N->Key, KeyData, sizeof(EFI_KEY_DATA)) == 0) {
      *NotifyHandle = N.get();
      return EFI_SUCCESS;
    }
  }
  // The handle given out is the address of this entry. It is held by unique_ptr so that address
  // survives growth of the vector.
  Notifies_.push_back(std::make_unique<Notify>(Notify{*KeyData, Function}));
  for (const auto &C : Consoles_) {
    VOID *Handle = nullptr;
    if (C->InEx == nullptr || EFI_ERROR(C->InEx->RegisterKeyNotify(C->InEx, KeyData, Function, &Handle))) {
      // A refusal by one console does not fail the call; the null only keeps the index in step.
      // The consoles call Function themselves, without passing through here.
      Handle = nullptr;
    }
    C->NotifyHandles.push_back(Handle);
  }
  *NotifyHandle = Notifies_.back().get();
  return EFI_SUCCESS;
}

EFI_STATUS ConsoleSplitter::UnregisterKeyNotify(VOID *NotifyHandle)
{
  for (size_t Index = 0; Index < Notifies_.size(); Index++) {
    // The handle is compared, never dereferenced, so an unknown one ends in EFI_INVALID_PARAMETER.
    if (Notifies_[Index].get() != NotifyHandle) {
      continue;
    }
    for (const auto &C : Consoles_) {
      VOID *Handle = C->NotifyHandles[Index];
      if (C->InEx != nullptr && Handle != nullptr) {
        C->InEx->UnregisterKeyNotify(C->InEx, Handle);
      }
      // The entry leaves this list and Notifies_ alike. With three registered, removing index 1
      // moves index 2 to 1 in each, so they still line up.
      C->NotifyHandles.erase(C->NotifyHandles.begin() + std::ptrdiff_t(Index));
    }
    Notifies_.erase(Notifies_.begin() + std::ptrdiff_t(Index));
    return EFI_SUCCESS;
  }
  return EFI_INVALID_PARAMETER;
}

} // namespace Host
