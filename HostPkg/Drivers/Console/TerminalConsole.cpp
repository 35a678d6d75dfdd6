/*
 * Presents a Terminal to the firmware as UEFI text output, text input and, when the mouse is on,
 * simple pointer protocols. The static functions at the top find the console that owns a protocol
 * and forward to its methods. Input arrives through Poll, called by a timer, by the wait events
 * and by the read calls; it decodes bytes, runs key notifications and queues the keys in the
 * Terminal. Output goes to the Terminal's grid, after which the cursor in the protocol's mode data
 * must be copied back. Initialize sets up tables and events before Publish installs them, and the
 * destructor undoes this in the opposite order.
 */
#include "TerminalConsole.h"

#include "Board.h"
#include "Clock.h"
#include "Events.h"
#include "ProtocolDatabase.h"
#include "UefiData.h"

#include <Guid/GlobalVariable.h>

#include <cstdio>
#include <cstring>

namespace Host {

namespace {

template <typename T> TerminalConsole &OwnerOf(T *This)
{
  // The firmware hands back only the protocol pointer. The cast to the record around it is valid
  // only while the protocol is the record's first member.
  return *reinterpret_cast<TerminalConsole::Record<T> *>(This)->Owner;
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
  // Any text is accepted; glyphs are not checked one by one.
  return String == nullptr ? EFI_INVALID_PARAMETER : EFI_SUCCESS;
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

EFI_STATUS EFIAPI InReset(EFI_SIMPLE_TEXT_INPUT_PROTOCOL *This, BOOLEAN)
{
  return OwnerOf(This).InputReset();
}
EFI_STATUS EFIAPI InReadKeyStroke(EFI_SIMPLE_TEXT_INPUT_PROTOCOL *This, EFI_INPUT_KEY *Key)
{
  if (Key == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // Starts zeroed because ReadKey leaves the key alone when none is waiting; the caller then gets
  // a null key along with EFI_NOT_READY.
  EFI_KEY_DATA Data{};
  const EFI_STATUS Status = OwnerOf(This).ReadKey(&Data);
  *Key = Data.Key;
  return Status;
}

EFI_STATUS EFIAPI InExReset(EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL *This, BOOLEAN)
{
  return OwnerOf(This).InputReset();
}
EFI_STATUS EFIAPI InExReadKeyStrokeEx(EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL *This, EFI_KEY_DATA *KeyData)
{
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

EFI_STATUS EFIAPI PointerReset(EFI_SIMPLE_POINTER_PROTOCOL *, BOOLEAN)
{
  return EFI_SUCCESS;
}
EFI_STATUS EFIAPI PointerGetState(EFI_SIMPLE_POINTER_PROTOCOL *This, EFI_SIMPLE_POINTER_STATE *State)
{
  return OwnerOf(This).PointerState(State);
}
VOID EFIAPI WaitForPointerCallback(EFI_EVENT Event, VOID *Context)
{
  static_cast<TerminalConsole *>(Context)->WaitForPointerNotify(Event);
}

VOID EFIAPI WaitForKeyCallback(EFI_EVENT Event, VOID *Context)
{
  static_cast<TerminalConsole *>(Context)->WaitForKeyNotify(Event);
}

VOID EFIAPI PollCallback(EFI_EVENT, VOID *Context)
{
  static_cast<TerminalConsole *>(Context)->Poll();
}

bool SameKey(const EFI_KEY_DATA &Registered, const EFI_KEY_DATA &Pressed)
{
  // Scan code and character must both match. The shift and toggle states count only when the
  // registration marks them valid, so one with both states 0 matches the key under any modifiers.
  if (Registered.Key.ScanCode != Pressed.Key.ScanCode || Registered.Key.UnicodeChar != Pressed.Key.UnicodeChar) {
    return false;
  }
  if ((Registered.KeyState.KeyShiftState & EFI_SHIFT_STATE_VALID) != 0 &&
      Registered.KeyState.KeyShiftState != Pressed.KeyState.KeyShiftState) {
    return false;
  }
  if ((Registered.KeyState.KeyToggleState & EFI_TOGGLE_STATE_VALID) != 0 &&
      Registered.KeyState.KeyToggleState != Pressed.KeyState.KeyToggleState) {
    return false;
  }
  return true;
}

// A copy of a device path up to its end node; empty when a node's length is broken.
std::vector<UINT8> CopyDevicePath(const EFI_DEVICE_PATH_PROTOCOL *Path)
{
  constexpr size_t kLongest = 0x10000;
  const UINT8 *Bytes = reinterpret_cast<const UINT8 *>(Path);
  return std::vector<UINT8>(Bytes, Bytes + DevicePathSize(Path, kLongest));
}

// A poll of the input every 20 ms, like a console driver's timer.
constexpr UINT64 kPollPeriod = 20 * 10000;

} // namespace

std::vector<UINT8> TerminalDevicePath()
{
  // The third and fourth bytes of a node hold its length, low byte first, and must change with the
  // node's contents. DevicePathInstances walks paths by these lengths.
  const UINT8 Path[] = {
      // Vendor hardware node: the board's serial controller.
      0x01, 0x04, 20, 0, 0x4B, 0x1D, 0xE2, 0x7C, 0x36, 0x90, 0x4A, 0x45, 0x8F, 0x1C, 0x55, 0x02, 0xC8, 0x3A, 0x6E, 0x10,
      // UART node: 115200 baud, 8 data bits, no parity, 1 stop bit.
      0x03, 0x0E, 19, 0, 0, 0, 0, 0, 0x00, 0xC2, 0x01, 0, 0, 0, 0, 0, 8, 1, 1,
      // Vendor messaging node: VT-100 terminal.
      0x03, 0x0A, 20, 0, 0x65, 0x60, 0xA6, 0xDF, 0x19, 0xB4, 0xD3, 0x11, 0x9A, 0x2D, 0x00, 0x90, 0x27, 0x3F, 0xC1, 0x4D,
      // End of the path.
      0x7F, 0xFF, 4, 0};
  return std::vector<UINT8>(std::begin(Path), std::end(Path));
}

// Terminal_ refers to the object OwnTerminal_ holds, so OwnTerminal_ has to be initialised first,
// which the order of the members decides.
TerminalConsole::TerminalConsole(Board &B, ConsoleOptions Options, EFI_HANDLE Controller)
    : Board_(B), OwnTerminal_(std::make_unique<Terminal>(B, std::move(Options))), Terminal_(*OwnTerminal_)
{
  Initialize(Controller);
}

// Borrows the terminal, which must outlive this console. Its grid and unread keys stay when the
// console goes.
TerminalConsole::TerminalConsole(Board &B, Terminal &Device, EFI_HANDLE Controller) : Board_(B), Terminal_(Device)
{
  Initialize(Controller);
}

void TerminalConsole::Initialize(EFI_HANDLE Controller)
{
  const ScreenGrid &Grid = Terminal_.Grid();
  // Taken from the terminal rather than from defaults, since a borrowed one may already be in
  // another mode or have other colours.
  ModeData_.MaxMode = INT32(Terminal_.Modes().size());
  ModeData_.Mode = INT32(Terminal_.ModeNumber());
  ModeData_.Attribute = Grid.Attribute();
  ModeData_.CursorVisible = Grid.CursorVisible() ? TRUE : FALSE;
  PointerMode_.ResolutionX = UINT64(Grid.Columns());
  PointerMode_.ResolutionY = UINT64(Grid.Rows());

  Output_.Owner = Input_.Owner = InputEx_.Owner = Pointer_.Owner = this;
  Output_.Protocol = {OutReset,        OutString,      OutTestString,        OutQueryMode,    OutSetMode,
                      OutSetAttribute, OutClearScreen, OutSetCursorPosition, OutEnableCursor, &ModeData_};
  // The null fields here and in the next table are the wait events. CreateEvent fills them in
  // below, so the tables must be assigned first.
  Input_.Protocol = {InReset, InReadKeyStroke, nullptr};
  InputEx_.Protocol = {InExReset,    InExReadKeyStrokeEx,   nullptr,
                       InExSetState, InExRegisterKeyNotify, InExUnregisterKeyNotify};

  EFI_BOOT_SERVICES *Bs = Board_.BootServices();
  // An event of this kind calls its notification when somebody waits on it or checks it, and that
  // is where input is polled and the event signalled.
  Bs->CreateEvent(EVT_NOTIFY_WAIT, TPL_NOTIFY, WaitForKeyCallback, this, &Input_.Protocol.WaitForKey);
  Bs->CreateEvent(EVT_NOTIFY_WAIT, TPL_NOTIFY, WaitForKeyCallback, this, &InputEx_.Protocol.WaitForKeyEx);
  for (EFI_EVENT Wait : {Input_.Protocol.WaitForKey, InputEx_.Protocol.WaitForKeyEx}) {
    Board_.Events().MarkInputWait(Wait);
  }
  if (Terminal_.Mouse()) {
    Pointer_.Protocol = {PointerReset, PointerGetState, nullptr, &PointerMode_};
    PointerMode_.LeftButton = TRUE;
    PointerMode_.RightButton = TRUE;
    Bs->CreateEvent(EVT_NOTIFY_WAIT, TPL_NOTIFY, WaitForPointerCallback, this, &Pointer_.Protocol.WaitForInput);
  }
  // A terminal whose input has ended needs no polling.
  if (!Terminal_.InputEnded() &&
      !EFI_ERROR(Bs->CreateEvent(EVT_TIMER | EVT_NOTIFY_SIGNAL, TPL_NOTIFY, PollCallback, this, &PollTimer_))) {
    Bs->SetTimer(PollTimer_, TimerPeriodic, kPollPeriod);
  }
  // Published only now that the tables and events are complete, because from here on others can
  // find and call the protocols.
  Publish(Controller);
  Changed();
}

TerminalConsole::~TerminalConsole()
{
  EFI_SYSTEM_TABLE *St = Board_.SystemTable();
  // The system table is cleared only if it still points here; another console may have taken over
  // since.
  if (St->ConOut == &Output_.Protocol) {
    St->ConOut = nullptr;
    St->StdErr = nullptr;
    St->ConIn = nullptr;
    St->ConsoleOutHandle = St->StandardErrorHandle = St->ConsoleInHandle = nullptr;
    Board_.UpdateSystemTableCrc();
  }
  EFI_BOOT_SERVICES *Bs = Board_.BootServices();
  // The timer and the wait events hold a pointer to this object, so they are closed before
  // anything else goes. Those that were not created, such as the pointer's without a mouse, are
  // null and skipped.
  for (EFI_EVENT Event :
       {PollTimer_, Input_.Protocol.WaitForKey, InputEx_.Protocol.WaitForKeyEx, Pointer_.Protocol.WaitForInput}) {
    if (Event != nullptr) {
      Bs->CloseEvent(Event);
    }
  }
  ProtocolDatabase &Protocols = Board_.Protocols();
  // A handle made by this console goes away whole, device path included. A controller's handle
  // belongs to others, so normally only the console's protocols are taken off it.
  if (OwnHandle_ && Protocols.IsValidHandle(Handle_)) {
    Protocols.DestroyHandle(Handle_);
  } else if (Installed_ && EFI_ERROR(Withdraw()) && Protocols.IsValidHandle(Handle_)) {
    // A holder refused to let go: no handle may keep pointing at this console.
    Protocols.DestroyHandle(Handle_);
  }
}

std::array<ProtocolDatabase::InterfacePair, 3> TerminalConsole::TextProtocols()
{
  // Publish and Withdraw share this list, so what is removed is exactly what was installed.
  return {{
      {&gEfiSimpleTextOutProtocolGuid, &Output_.Protocol},
      {&gEfiSimpleTextInProtocolGuid, &Input_.Protocol},
      {&gEfiSimpleTextInputExProtocolGuid, &InputEx_.Protocol},
  }};
}

void TerminalConsole::Publish(EFI_HANDLE Controller)
{
  ProtocolDatabase &Protocols = Board_.Protocols();
  if (Controller == nullptr) {
    DevicePath_ = TerminalDevicePath();
    // The interface is the vector's own buffer, so DevicePath_ must not be resized or replaced
    // while it is installed.
    Status_ = Protocols.InstallProtocolInterface(&Handle_, &gEfiDevicePathProtocolGuid, EFI_NATIVE_INTERFACE,
                                                 DevicePath_.data());
    if (EFI_ERROR(Status_)) {
      return;
    }
    OwnHandle_ = true;
  } else {
    Handle_ = Controller;
    EFI_DEVICE_PATH_PROTOCOL *Path = nullptr;
    if (!EFI_ERROR(
            Protocols.HandleProtocol(Controller, &gEfiDevicePathProtocolGuid, reinterpret_cast<VOID **>(&Path)))) {
      // A copy, so the console variables can be set later without reaching into the controller's
      // own path. Without a path it stays empty and SetConsoleVariables does nothing.
      DevicePath_ = CopyDevicePath(Path);
    }
  }
  const auto Text = TextProtocols();
  Status_ = Protocols.InstallMultipleProtocolInterfaces(&Handle_, Text);
  Installed_ = !EFI_ERROR(Status_);
  if (Installed_ && Terminal_.Mouse()) {
    // A failure here is kept out of Status_: the text console goes on without a pointer.
    PointerInstalled_ = !EFI_ERROR(Protocols.InstallProtocolInterface(&Handle_, &gEfiSimplePointerProtocolGuid,
                                                                      EFI_NATIVE_INTERFACE, &Pointer_.Protocol));
  }
}

EFI_STATUS TerminalConsole::Withdraw()
{
  if (!Installed_) {
    return EFI_NOT_STARTED;
  }
  if (PointerInstalled_ && !EFI_ERROR(Board_.Protocols().UninstallProtocolInterface(
                               Handle_, &gEfiSimplePointerProtocolGuid, &Pointer_.Protocol))) {
    PointerInstalled_ = false;
  }
  const auto Text = TextProtocols();
  const EFI_STATUS Status = Board_.Protocols().UninstallMultipleProtocolInterfaces(Handle_, Text);
  // After a refusal Installed_ stays set, so Withdraw can be tried again and the destructor knows
  // there is still something to remove.
  if (!EFI_ERROR(Status)) {
    Installed_ = false;
  }
  return Status;
}

// Splits a path of several devices into separate complete paths: A, end of instance, B, end of
// path gives A with an end node and B with an end node. A path that is malformed or lacks its
// final end node gives an empty list, not the instances found so far.
std::vector<std::vector<UINT8>> DevicePathInstances(const std::vector<UINT8> &Path)
{
  std::vector<std::vector<UINT8>> Instances;
  std::vector<UINT8> Instance;
  size_t Offset = 0;
  while (Offset + 4 <= Path.size()) {
    const size_t Length = size_t(Path[Offset + 2]) | size_t(Path[Offset + 3]) << 8;
    // A node is at least its 4-byte header. A smaller length could leave the offset standing
    // still, and a larger one than remains would read past the buffer.
    if (Length < 4 || Offset + Length > Path.size()) {
      return {};
    }
    if (Path[Offset] != END_DEVICE_PATH_TYPE) {
      Instance.insert(Instance.end(), Path.begin() + std::ptrdiff_t(Offset),
                      Path.begin() + std::ptrdiff_t(Offset + Length));
      Offset += Length;
      continue;
    }
    // Whichever end node was met, the instance gets the one that ends a whole path, so it can be
    // used by itself.
    Instance.insert(Instance.end(), {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, 4, 0});
    Instances.push_back(std::move(Instance));
    Instance.clear();
    if (Path[Offset + 1] == END_ENTIRE_DEVICE_PATH_SUBTYPE) {
      return Instances;
    }
    Offset += Length;
  }
  return {};
}

void SetConsoleVariables(Board &B, const std::vector<UINT8> &DevicePath,
                         const std::vector<std::vector<UINT8>> &OtherTerminals)
{
  // The code below writes into the last node, so there must be one.
  if (DevicePath.empty()) {
    return;
  }
  EFI_RUNTIME_SERVICES *Rt = B.RuntimeServices();
  constexpr UINT32 Volatile = EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;
  constexpr UINT32 NonVolatile = Volatile | EFI_VARIABLE_NON_VOLATILE;
  // One instance after the other: each but the last ends with the end-of-instance node.
  std::vector<UINT8> Devices = DevicePath;
  for (const std::vector<UINT8> &Other : OtherTerminals) {
    // The end node is type, subtype and two length bytes, so the subtype is third from the end:
    // index 1 of a bare 4-byte node. Changing it lets the next path follow as another instance.
    // The last path keeps its own end.
    Devices[Devices.size() - 3] = END_INSTANCE_DEVICE_PATH_SUBTYPE;
    Devices.insert(Devices.end(), Other.begin(), Other.end());
  }
  // The lists of available devices are volatile and rewritten on each call.
  for (const CHAR16 *Name : {u"ConInDev", u"ConOutDev", u"ErrOutDev"}) {
    Rt->SetVariable(Name, &gEfiGlobalVariableGuid, Volatile, Devices.size(), Devices.data());
  }
  for (const CHAR16 *Name : {u"ConIn", u"ConOut", u"ErrOut"}) {
    UINTN Size = 0;
    // With a size of 0 an existing variable answers that the buffer is too small, so only a
    // missing one is reported as not found. A choice stored earlier is thus kept. The default
    // names DevicePath alone, without the other terminals.
    if (Rt->GetVariable(Name, &gEfiGlobalVariableGuid, nullptr, &Size, nullptr) == EFI_NOT_FOUND) {
      Rt->SetVariable(Name, &gEfiGlobalVariableGuid, NonVolatile, DevicePath.size(),
                      const_cast<UINT8 *>(DevicePath.data()));
    }
  }
}

void TerminalConsole::BecomeSystemConsole()
{
  EFI_SYSTEM_TABLE *St = Board_.SystemTable();
  St->ConsoleInHandle = St->ConsoleOutHandle = St->StandardErrorHandle = Handle_;
  St->ConIn = &Input_.Protocol;
  St->ConOut = St->StdErr = &Output_.Protocol;
  // The table's header checksum covers the fields just set, so it is recomputed after the last of
  // them.
  Board_.UpdateSystemTableCrc();
  // The console variables name this device.
  SetConsoleVariables(Board_, DevicePath_);
}

void TerminalConsole::Changed()
{
  const ScreenGrid &Grid = Terminal_.Grid();
  // The firmware reads the cursor straight from the mode data, so methods that move it on the grid
  // have to end up here or copy it themselves.
  ModeData_.CursorColumn = INT32(Grid.CursorColumn());
  ModeData_.CursorRow = INT32(Grid.CursorRow());
  Terminal_.Changed();
}

EFI_STATUS TerminalConsole::OutputReset(BOOLEAN)
{
  // Set before the mode, because SetMode clears the grid in the current colours.
  Terminal_.Grid().SetAttribute(EFI_TEXT_ATTR(EFI_LIGHTGRAY, EFI_BLACK));
  ModeData_.Attribute = EFI_TEXT_ATTR(EFI_LIGHTGRAY, EFI_BLACK);
  return SetMode(0);
}

EFI_STATUS TerminalConsole::OutputString(const CHAR16 *String)
{
  if (String == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  Terminal_.Write(String);
  // Copied by hand instead of calling Changed, since Terminal::Write has already drawn the text
  // and written the dump.
  ModeData_.CursorColumn = INT32(Terminal_.Grid().CursorColumn());
  ModeData_.CursorRow = INT32(Terminal_.Grid().CursorRow());
  return EFI_SUCCESS;
}

EFI_STATUS TerminalConsole::QueryMode(UINTN ModeNumber, UINTN *Columns, UINTN *Rows)
{
  if (Columns == nullptr || Rows == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  const auto &Modes = Terminal_.Modes();
  if (ModeNumber >= Modes.size()) {
    return EFI_UNSUPPORTED;
  }
  *Columns = Modes[ModeNumber].Columns;
  *Rows = Modes[ModeNumber].Rows;
  return EFI_SUCCESS;
}

EFI_STATUS TerminalConsole::SetMode(UINTN ModeNumber)
{
  if (!Terminal_.SetMode(ModeNumber)) {
    return EFI_UNSUPPORTED;
  }
  ModeData_.Mode = INT32(ModeNumber);
  Changed();
  return EFI_SUCCESS;
}

EFI_STATUS TerminalConsole::SetAttribute(UINTN Attribute)
{
  // The allowed bits are the seven colour bits and the wide bit; anything above 0xFF is refused
  // and the old attribute stays.
  if ((Attribute & ~UINTN(0x7F | EFI_WIDE_ATTRIBUTE)) != 0) {
    return EFI_UNSUPPORTED;
  }
  ModeData_.Attribute = INT32(Attribute);
  // Only text written or cleared from now on uses it. No cell changes, so nothing is redrawn.
  Terminal_.Grid().SetAttribute(UINT8(Attribute));
  return EFI_SUCCESS;
}

EFI_STATUS TerminalConsole::ClearScreen()
{
  Terminal_.Grid().Clear();
  Changed();
  return EFI_SUCCESS;
}

EFI_STATUS TerminalConsole::SetCursorPosition(UINTN Column, UINTN Row)
{
  ScreenGrid &Grid = Terminal_.Grid();
  if (Column >= Grid.Columns() || Row >= Grid.Rows()) {
    return EFI_UNSUPPORTED;
  }
  Grid.SetCursor(Column, Row);
  Changed();
  return EFI_SUCCESS;
}

EFI_STATUS TerminalConsole::EnableCursor(BOOLEAN Visible)
{
  Terminal_.Grid().SetCursorVisible(Visible != FALSE);
  ModeData_.CursorVisible = Visible;
  Changed();
  return EFI_SUCCESS;
}

EFI_STATUS TerminalConsole::InputReset()
{
  // Polls first so that bytes already waiting are decoded and thrown away with the rest. Key
  // notifications still run for them.
  Poll();
  Terminal_.Keys().clear();
  return EFI_SUCCESS;
}

bool TerminalConsole::Poll(int TimeoutMs)
{
  // After the end of input nothing is read, so the timer is cancelled below just once.
  if (Terminal_.InputEnded()) {
    return false;
  }
  const std::string Bytes = Terminal_.Read(TimeoutMs);
  KeyDecoder &Decoder = Terminal_.Decoder();
  std::deque<EFI_KEY_DATA> Fresh;
  std::deque<MouseReport> Reports;
  if (!Bytes.empty()) {
    Decoder.Feed(Bytes, Fresh, Terminal_.Mouse() ? &Reports : nullptr);
  } else if (Decoder.HasPending()) {
    // An empty read settles a pending ESC. If the next read brings more bytes, it is taken as the
    // start of a sequence; if it brings none, it was the Esc key.
    Decoder.Flush(Fresh);
  }
  if (Terminal_.InputEnded()) {
    // No key will come: the poll can stop, and a wait for a key is seen to be endless.
    Board_.BootServices()->SetTimer(PollTimer_, TimerCancel, 0);
    // The last read may have left a partial sequence that nothing can complete any more. Fresh is
    // still delivered below, so the final keys are not lost.
    Decoder.Flush(Fresh);
  }
  Deliver(Fresh);
  DeliverMouse(Reports);
  return !Bytes.empty();
}

void TerminalConsole::Deliver(std::deque<EFI_KEY_DATA> &Fresh)
{
  for (auto &Key : Fresh) {
    // Stamped before matching, since a registration may ask for a certain toggle state.
    Key.KeyState.KeyToggleState = Toggle_;
    // Notifications run at TPL_NOTIFY; the key stays queued for the reader as well.
    for (size_t Index = 0; Index < Notifies_.size(); Index++) {
      // Reached by index, not by iterator, because a notification may register another and make
      // the vector reallocate.
      Notify &N = *Notifies_[Index];
      if (!SameKey(N.Key, Key)) {
        continue;
      }
      EFI_BOOT_SERVICES *Bs = Board_.BootServices();
      const EFI_TPL Old = Board_.Events().CurrentTpl();
      // A poll from the timer already runs at TPL_NOTIFY, while one from a read call may run
      // lower. The level is raised only when needed and put back only if it was raised.
      if (Old < TPL_NOTIFY) {
        Bs->RaiseTPL(TPL_NOTIFY);
      }
      // The function gets a copy, so whatever it writes there does not reach the queued key.
      EFI_KEY_DATA Copy = Key;
      N.Function(&Copy);
      if (Old < TPL_NOTIFY) {
        Bs->RestoreTPL(Old);
      }
    }
    Terminal_.Keys().push_back(Key);
  }
}

void TerminalConsole::NoKeyFound()
{
  // The count runs only while the input has ended and the queue is empty. Firmware that still has
  // keys to read, or may yet get some, can poll as long as it likes.
  if (!Terminal_.InputEnded() || !Terminal_.Keys().empty()) {
    PolledSince_.reset();
    return;
  }
  const UINT64 Now = Board_.Clock().Now();
  // The first fruitless poll only starts the clock; the limit is measured from there and not from
  // the last key itself.
  if (!PolledSince_) {
    PolledSince_ = Now;
    return;
  }
  if (Now - *PolledSince_ < PollingLimit) {
    return;
  }
  std::fflush(stdout);
  // Ticks are 100 ns, so ten million of them make a second.
  std::fprintf(stderr, "hostboard: the firmware polled the keyboard for %llu s after the last key\n",
               static_cast<unsigned long long>(PollingLimit / 10000000ULL));
  PolledSince_.reset();
  Board_.Stop(BoardStop::Halted, EfiResetShutdown, EFI_TIMEOUT);
}

// Reports carry cells: the pointer moves by the difference from the last report.
void TerminalConsole::DeliverMouse(const std::deque<MouseReport> &Reports)
{
  constexpr unsigned kMotion = 32;
  constexpr unsigned kLeft = 0;
  for (const MouseReport &Report : Reports) {
    // Converted to signed before subtracting, as a move to the left is negative: from column 10 to
    // 7 is -3 cells. Movements add up until PointerState hands them out.
    PendingX_ += (INT32(Report.Column) - INT32(MouseColumn_)) * PointerCountsPerCell;
    PendingY_ += (INT32(Report.Row) - INT32(MouseRow_)) * PointerCountsPerCell;
    MouseColumn_ = Report.Column;
    MouseRow_ = Report.Row;
    if (Report.Button == kLeft) {
      LeftDown_ = Report.Press;
      // Remembers a press until it has been read, so a click whose press and release come in one
      // poll is not missed.
      LeftPressed_ = LeftPressed_ || Report.Press;
    } else if (Report.Button == (kMotion | kLeft)) {
      // Moving with the button held also means it is down. Other codes, such as 35 for motion
      // without a button, change only the position.
      LeftDown_ = true;
    }
    PointerChanged_ = true;
  }
}

EFI_STATUS TerminalConsole::PointerState(EFI_SIMPLE_POINTER_STATE *State)
{
  if (State == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  Poll();
  const ScreenGrid &Grid = Terminal_.Grid();
  // Refreshed here because the grid may have changed size since the mode data was filled in.
  PointerMode_.ResolutionX = UINT64(Grid.Columns());
  PointerMode_.ResolutionY = UINT64(Grid.Rows());
  if (!PointerChanged_) {
    return EFI_NOT_READY;
  }
  *State = {PendingX_, PendingY_, 0, BOOLEAN(LeftDown_ || LeftPressed_), FALSE};
  // Movement is relative, so it is handed out once and then starts again from zero. LeftDown_
  // stays, since the button may still be held.
  PendingX_ = PendingY_ = 0;
  LeftPressed_ = false;
  PointerChanged_ = false;
  return EFI_SUCCESS;
}

void TerminalConsole::WaitForPointerNotify(EFI_EVENT Event)
{
  Poll();
  if (PointerChanged_) {
    Board_.BootServices()->SignalEvent(Event);
  }
}

EFI_STATUS TerminalConsole::ReadKey(EFI_KEY_DATA *Key)
{
  // Reads the input now, so a key does not have to wait for the next timer tick.
  Poll();
  auto &Keys = Terminal_.Keys();
  if (Keys.empty()) {
    // The snapshot comes before the idle check, which may stop the board. The keys behind a
    // snapshot step are typed on the next poll.
    Terminal_.KeyWaited();
    NoKeyFound();
    return EFI_NOT_READY;
  }
  *Key = Keys.front();
  Keys.pop_front();
  return EFI_SUCCESS;
}

void TerminalConsole::WaitForKeyNotify(EFI_EVENT Event)
{
  Poll();
  // The key stays queued; signalling only tells the waiter to read it. With no key the event stays
  // unsignalled, and the same steps follow as for an empty read.
  if (!Terminal_.Keys().empty()) {
    Board_.BootServices()->SignalEvent(Event);
    return;
  }
  Terminal_.KeyWaited();
  NoKeyFound();
}

EFI_STATUS TerminalConsole::RegisterKeyNotify(const EFI_KEY_DATA *KeyData, EFI_KEY_NOTIFY_FUNCTION Function,
                                              VOID **NotifyHandle)
{
  if (KeyData == nullptr || Function == nullptr || NotifyHandle == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  for (const auto &N : Notifies_) {
    // Registering the same function for the same key again returns the existing handle, so the
    // function runs once per key press. The whole structure is compared, shift and toggle states
    // included.
    if (N->Function == Function && std::memcmp(&N->Key, KeyData, sizeof(EFI_KEY_DATA)) == 0) {
      *NotifyHandle = N.get();
      return EFI_SUCCESS;
    }
  }
  // The handle is the address of the separately allocated record, which stays put when the vector
  // grows.
  Notifies_.push_back(std::make_unique<Notify>(Notify{*KeyData, Function}));
  *NotifyHandle = Notifies_.back().get();
  return EFI_SUCCESS;
}

EFI_STATUS TerminalConsole::UnregisterKeyNotify(VOID *NotifyHandle)
{
  for (auto It = Notifies_.begin(); It != Notifies_.end(); ++It) {
    // The handle is only compared and not followed, so an unknown or already removed one simply
    // ends in an error.
    if (It->get() == NotifyHandle) {
      Notifies_.erase(It);
      return EFI_SUCCESS;
    }
  }
  return EFI_INVALID_PARAMETER;
}

EFI_STATUS TerminalConsole::SetState(const EFI_KEY_TOGGLE_STATE *State)
{
  if (State == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // A state without the valid bit is refused and the old one kept.
  if ((*State & EFI_TOGGLE_STATE_VALID) == 0) {
    return EFI_UNSUPPORTED;
  }
  // Applies to keys delivered from now on; those already queued keep the state they were stamped
  // with.
  Toggle_ = *State;
  return EFI_SUCCESS;
}

} // namespace Host
