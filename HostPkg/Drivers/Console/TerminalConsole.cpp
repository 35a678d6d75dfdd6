#include "TerminalConsole.h"

#include "Board.h"
#include "Clock.h"
#include "Events.h"
#include "ProtocolDatabase.h"

#include <Guid/GlobalVariable.h>

#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

namespace Host {

namespace {

// Terminals whose mode we changed, to put back on every way out.
struct SavedTerminal {
  int Fd;
  termios Mode;
};
std::vector<SavedTerminal> &SavedTerminals()
{
  static std::vector<SavedTerminal> Saved;
  return Saved;
}

void RestoreAtExit()
{
  TerminalConsole::RestoreTerminals();
}

void RestoreOnSignal(int Signal)
{
  TerminalConsole::RestoreTerminals();
  std::signal(Signal, SIG_DFL);
  std::raise(Signal);
}

template <typename T> TerminalConsole &OwnerOf(T *This)
{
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

VOID EFIAPI WaitForKeyCallback(EFI_EVENT Event, VOID *Context)
{
  static_cast<TerminalConsole *>(Context)->WaitForKeyNotify(Event);
}

VOID EFIAPI PollCallback(EFI_EVENT, VOID *Context)
{
  static_cast<TerminalConsole *>(Context)->Poll();
}

std::string Utf8(CHAR16 Unit)
{
  std::string Out;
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
  return Out;
}

// EFI colour numbers to ANSI colour numbers.
constexpr int kAnsiColour[8] = {0, 4, 2, 6, 1, 5, 3, 7};

std::string Sgr(UINT8 Attribute)
{
  const int Foreground = Attribute & 0x0F;
  const int Background = (Attribute >> 4) & 0x07;
  const int Fg = (Foreground & 0x08) ? 90 + kAnsiColour[Foreground & 7] : 30 + kAnsiColour[Foreground];
  return "\x1b[0;" + std::to_string(Fg) + ";" + std::to_string(40 + kAnsiColour[Background]) + "m";
}

bool SameKey(const EFI_KEY_DATA &Registered, const EFI_KEY_DATA &Pressed)
{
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
  size_t Size = 0;
  while (Size < kLongest) {
    const size_t Length = size_t(Bytes[Size + 2]) | size_t(Bytes[Size + 3]) << 8;
    if (Length < 4) {
      return {};
    }
    const bool End = Bytes[Size] == END_DEVICE_PATH_TYPE && Bytes[Size + 1] == END_ENTIRE_DEVICE_PATH_SUBTYPE;
    Size += Length;
    if (End) {
      return std::vector<UINT8>(Bytes, Bytes + Size);
    }
  }
  return {};
}

// A poll of the input every 20 ms, like a console driver's timer.
constexpr UINT64 kPollPeriod = 20 * 10000;

} // namespace

std::vector<UINT8> TerminalDevicePath()
{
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

TerminalConsole::TerminalConsole(Board &B, ConsoleOptions Options, EFI_HANDLE Controller)
    : Board_(B), Options_(std::move(Options)), Grid_(80, 25)
{
  Terminal_ = isatty(Options_.OutputFd) != 0;
  Modes_ = {{80, 25}, {80, 50}, {100, 31}};
  winsize Size{};
  if (Terminal_ && ioctl(Options_.OutputFd, TIOCGWINSZ, &Size) == 0 && Size.ws_col > 100 && Size.ws_row > 31) {
    Modes_.push_back({Size.ws_col, Size.ws_row});
  }
  ModeData_.MaxMode = INT32(Modes_.size());
  ModeData_.Mode = 0;
  ModeData_.Attribute = EFI_TEXT_ATTR(EFI_LIGHTGRAY, EFI_BLACK);
  ModeData_.CursorVisible = TRUE;

  Output_.Owner = Input_.Owner = InputEx_.Owner = this;
  Output_.Protocol = {OutReset,        OutString,      OutTestString,        OutQueryMode,    OutSetMode,
                      OutSetAttribute, OutClearScreen, OutSetCursorPosition, OutEnableCursor, &ModeData_};
  Input_.Protocol = {InReset, InReadKeyStroke, nullptr};
  InputEx_.Protocol = {InExReset,    InExReadKeyStrokeEx,   nullptr,
                       InExSetState, InExRegisterKeyNotify, InExUnregisterKeyNotify};

  EFI_BOOT_SERVICES *Bs = B.BootServices();
  Bs->CreateEvent(EVT_NOTIFY_WAIT, TPL_NOTIFY, WaitForKeyCallback, this, &Input_.Protocol.WaitForKey);
  Bs->CreateEvent(EVT_NOTIFY_WAIT, TPL_NOTIFY, WaitForKeyCallback, this, &InputEx_.Protocol.WaitForKeyEx);
  if (!EFI_ERROR(Bs->CreateEvent(EVT_TIMER | EVT_NOTIFY_SIGNAL, TPL_NOTIFY, PollCallback, this, &PollTimer_))) {
    Bs->SetTimer(PollTimer_, TimerPeriodic, kPollPeriod);
  }

  if (Options_.KeyScript) {
    ScriptDue_ = B.Clock().Now() + (Options_.KeyScript->empty() ? 0 : Options_.KeyScript->front().DelayTicks);
  } else {
    SetRawMode();
  }
  Publish(Controller);
  if (Terminal_) {
    Emit("\x1b[2J\x1b[H");
  }
  Changed();
}

TerminalConsole::~TerminalConsole()
{
  EFI_SYSTEM_TABLE *St = Board_.SystemTable();
  if (St->ConOut == &Output_.Protocol) {
    St->ConOut = nullptr;
    St->StdErr = nullptr;
    St->ConIn = nullptr;
    St->ConsoleOutHandle = St->StandardErrorHandle = St->ConsoleInHandle = nullptr;
    Board_.UpdateSystemTableCrc();
  }
  EFI_BOOT_SERVICES *Bs = Board_.BootServices();
  for (EFI_EVENT Event : {PollTimer_, Input_.Protocol.WaitForKey, InputEx_.Protocol.WaitForKeyEx}) {
    if (Event != nullptr) {
      Bs->CloseEvent(Event);
    }
  }
  ProtocolDatabase &Protocols = Board_.Protocols();
  if (OwnHandle_ && Protocols.IsValidHandle(Handle_)) {
    Protocols.DestroyHandle(Handle_);
  } else if (Installed_ && EFI_ERROR(Withdraw()) && Protocols.IsValidHandle(Handle_)) {
    // A holder refused to let go: no handle may keep pointing at this console.
    Protocols.DestroyHandle(Handle_);
  }
  if (Terminal_) {
    Emit("\x1b[0m\x1b[?25h\r\n");
  }
  RestoreTerminals();
}

std::array<ProtocolDatabase::InterfacePair, 3> TerminalConsole::TextProtocols()
{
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
      DevicePath_ = CopyDevicePath(Path);
    }
  }
  const auto Text = TextProtocols();
  Status_ = Protocols.InstallMultipleProtocolInterfaces(&Handle_, Text);
  Installed_ = !EFI_ERROR(Status_);
}

EFI_STATUS TerminalConsole::Withdraw()
{
  if (!Installed_) {
    return EFI_NOT_STARTED;
  }
  const auto Text = TextProtocols();
  const EFI_STATUS Status = Board_.Protocols().UninstallMultipleProtocolInterfaces(Handle_, Text);
  if (!EFI_ERROR(Status)) {
    Installed_ = false;
  }
  return Status;
}

void TerminalConsole::BecomeSystemConsole()
{
  EFI_SYSTEM_TABLE *St = Board_.SystemTable();
  St->ConsoleInHandle = St->ConsoleOutHandle = St->StandardErrorHandle = Handle_;
  St->ConIn = &Input_.Protocol;
  St->ConOut = St->StdErr = &Output_.Protocol;
  Board_.UpdateSystemTableCrc();

  if (DevicePath_.empty()) {
    return;
  }
  // The console variables name this device.
  EFI_RUNTIME_SERVICES *Rt = Board_.RuntimeServices();
  constexpr UINT32 Volatile = EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;
  constexpr UINT32 NonVolatile = Volatile | EFI_VARIABLE_NON_VOLATILE;
  for (const CHAR16 *Name : {u"ConInDev", u"ConOutDev", u"ErrOutDev"}) {
    Rt->SetVariable(Name, &gEfiGlobalVariableGuid, Volatile, DevicePath_.size(), DevicePath_.data());
  }
  for (const CHAR16 *Name : {u"ConIn", u"ConOut", u"ErrOut"}) {
    UINTN Size = 0;
    if (Rt->GetVariable(Name, &gEfiGlobalVariableGuid, nullptr, &Size, nullptr) == EFI_NOT_FOUND) {
      Rt->SetVariable(Name, &gEfiGlobalVariableGuid, NonVolatile, DevicePath_.size(), DevicePath_.data());
    }
  }
}

void TerminalConsole::SetRawMode()
{
  termios Mode{};
  if (isatty(Options_.InputFd) == 0 || tcgetattr(Options_.InputFd, &Mode) != 0) {
    return;
  }
  if (SavedTerminals().empty()) {
    std::atexit(RestoreAtExit);
    for (int Signal : {SIGTERM, SIGHUP, SIGQUIT, SIGABRT}) {
      std::signal(Signal, RestoreOnSignal);
    }
  }
  SavedTerminals().push_back({Options_.InputFd, Mode});
  // Keys reach the firmware as typed: no echo, no line editing, Ctrl-C/S/Q as keys.
  Mode.c_iflag &= ~tcflag_t(IXON | ICRNL | INLCR | IGNCR | BRKINT | ISTRIP);
  Mode.c_lflag &= ~tcflag_t(ECHO | ICANON | ISIG | IEXTEN);
  Mode.c_cc[VMIN] = 1;
  Mode.c_cc[VTIME] = 0;
  tcsetattr(Options_.InputFd, TCSANOW, &Mode);
}

void TerminalConsole::RestoreTerminals()
{
  for (const auto &Saved : SavedTerminals()) {
    tcsetattr(Saved.Fd, TCSANOW, &Saved.Mode);
  }
  SavedTerminals().clear();
}

void TerminalConsole::Emit(const std::string &Bytes) const
{
  size_t Done = 0;
  while (Done < Bytes.size()) {
    const ssize_t Written = write(Options_.OutputFd, Bytes.data() + Done, Bytes.size() - Done);
    if (Written <= 0) {
      return;
    }
    Done += size_t(Written);
  }
}

void TerminalConsole::Changed()
{
  ModeData_.CursorColumn = INT32(Grid_.CursorColumn());
  ModeData_.CursorRow = INT32(Grid_.CursorRow());
  if (Terminal_) {
    Render();
  }
  if (!Options_.ScreenDump.empty()) {
    WriteDump();
  }
}

void TerminalConsole::Render()
{
  const UINTN Columns = Grid_.Columns();
  const UINTN Rows = Grid_.Rows();
  std::string Out;
  if (Drawn_.size() != Columns * Rows || DrawnColumns_ != Columns) {
    Drawn_.assign(Columns * Rows, ScreenCell{0, 0, false, false});
    DrawnColumns_ = Columns;
    Out += "\x1b[0m\x1b[2J";
  }
  int LastAttribute = -1;
  for (UINTN Row = 0; Row < Rows; Row++) {
    UINTN Column = 0;
    while (Column < Columns) {
      const ScreenCell &Cell = Grid_.Cell(Column, Row);
      ScreenCell &Seen = Drawn_[Row * Columns + Column];
      if (Cell == Seen) {
        Column++;
        continue;
      }
      Out += "\x1b[" + std::to_string(Row + 1) + ";" + std::to_string(Column + 1) + "H";
      while (Column < Columns && !(Grid_.Cell(Column, Row) == Drawn_[Row * Columns + Column])) {
        const ScreenCell &Next = Grid_.Cell(Column, Row);
        if (!Next.Continuation) {
          if (Next.Attribute != LastAttribute) {
            Out += Sgr(Next.Attribute);
            LastAttribute = Next.Attribute;
          }
          Out += Utf8(Next.Char);
        }
        Drawn_[Row * Columns + Column] = Next;
        Column++;
      }
    }
  }
  Out += "\x1b[" + std::to_string(Grid_.CursorRow() + 1) + ";" + std::to_string(Grid_.CursorColumn() + 1) + "H";
  Out += Grid_.CursorVisible() ? "\x1b[?25h" : "\x1b[?25l";
  Emit(Out);
}

void TerminalConsole::WriteDump() const
{
  std::string Dump = "screen " + std::to_string(Grid_.Columns()) + " " + std::to_string(Grid_.Rows()) + " cursor " +
                     std::to_string(Grid_.CursorColumn()) + " " + std::to_string(Grid_.CursorRow()) +
                     (Grid_.CursorVisible() ? " visible\n" : " hidden\n");
  for (UINTN Row = 0; Row < Grid_.Rows(); Row++) {
    for (UINTN Column = 0; Column < Grid_.Columns(); Column++) {
      const ScreenCell &Cell = Grid_.Cell(Column, Row);
      // A wide glyph's right half is written as nothing, so each line reads as shown.
      if (!Cell.Continuation) {
        Dump += Utf8(Cell.Char);
      }
    }
    Dump += "\n";
  }
  static constexpr char Hex[] = "0123456789ABCDEF";
  for (UINTN Row = 0; Row < Grid_.Rows(); Row++) {
    for (UINTN Column = 0; Column < Grid_.Columns(); Column++) {
      const ScreenCell &Cell = Grid_.Cell(Column, Row);
      Dump += Hex[Cell.Attribute >> 4];
      Dump += Hex[Cell.Attribute & 0xF];
      Dump += Cell.Wide ? 'W' : Cell.Continuation ? 'c' : ' ';
    }
    Dump += "\n";
  }
  const auto Temporary = Options_.ScreenDump.string() + ".tmp";
  {
    std::ofstream Out(Temporary, std::ios::binary | std::ios::trunc);
    Out << Dump;
  }
  std::rename(Temporary.c_str(), Options_.ScreenDump.c_str());
}

EFI_STATUS TerminalConsole::OutputReset(BOOLEAN)
{
  Grid_.SetAttribute(EFI_TEXT_ATTR(EFI_LIGHTGRAY, EFI_BLACK));
  ModeData_.Attribute = EFI_TEXT_ATTR(EFI_LIGHTGRAY, EFI_BLACK);
  return SetMode(0);
}

EFI_STATUS TerminalConsole::OutputString(const CHAR16 *String)
{
  if (String == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  Grid_.Write(String);
  if (Options_.KeyScript) {
    constexpr size_t kKeptOutput = 64 * 1024;
    ScriptOutput_ += String;
    if (ScriptOutput_.size() > kKeptOutput) {
      ScriptOutput_.erase(0, ScriptOutput_.size() - kKeptOutput);
    }
  }
  if (!Terminal_) {
    // On a pipe the text itself, lines ended by LF.
    std::string Plain;
    for (const CHAR16 *Unit = String; *Unit != 0; Unit++) {
      if (*Unit != CHAR_CARRIAGE_RETURN && *Unit != WIDE_CHAR && *Unit != NARROW_CHAR) {
        Plain += Utf8(*Unit);
      }
    }
    Emit(Plain);
  }
  Changed();
  return EFI_SUCCESS;
}

EFI_STATUS TerminalConsole::QueryMode(UINTN ModeNumber, UINTN *Columns, UINTN *Rows)
{
  if (Columns == nullptr || Rows == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (ModeNumber >= Modes_.size()) {
    return EFI_UNSUPPORTED;
  }
  *Columns = Modes_[ModeNumber].Columns;
  *Rows = Modes_[ModeNumber].Rows;
  return EFI_SUCCESS;
}

EFI_STATUS TerminalConsole::SetMode(UINTN ModeNumber)
{
  if (ModeNumber >= Modes_.size()) {
    return EFI_UNSUPPORTED;
  }
  ModeData_.Mode = INT32(ModeNumber);
  Grid_.Resize(Modes_[ModeNumber].Columns, Modes_[ModeNumber].Rows);
  Changed();
  return EFI_SUCCESS;
}

EFI_STATUS TerminalConsole::SetAttribute(UINTN Attribute)
{
  if ((Attribute & ~UINTN(0x7F)) != 0) {
    return EFI_UNSUPPORTED;
  }
  ModeData_.Attribute = INT32(Attribute);
  Grid_.SetAttribute(UINT8(Attribute));
  return EFI_SUCCESS;
}

EFI_STATUS TerminalConsole::ClearScreen()
{
  Grid_.Clear();
  Changed();
  return EFI_SUCCESS;
}

EFI_STATUS TerminalConsole::SetCursorPosition(UINTN Column, UINTN Row)
{
  if (Column >= Grid_.Columns() || Row >= Grid_.Rows()) {
    return EFI_UNSUPPORTED;
  }
  Grid_.SetCursor(Column, Row);
  Changed();
  return EFI_SUCCESS;
}

EFI_STATUS TerminalConsole::EnableCursor(BOOLEAN Visible)
{
  Grid_.SetCursorVisible(Visible != FALSE);
  ModeData_.CursorVisible = Visible;
  Changed();
  return EFI_SUCCESS;
}

EFI_STATUS TerminalConsole::InputReset()
{
  Poll();
  Keys_.clear();
  return EFI_SUCCESS;
}

std::string TerminalConsole::ReadInput(int TimeoutMs)
{
  std::string Bytes;
  pollfd Fd = {Options_.InputFd, POLLIN, 0};
  while (poll(&Fd, 1, Bytes.empty() ? TimeoutMs : 0) > 0 && (Fd.revents & (POLLIN | POLLHUP)) != 0) {
    char Buffer[256];
    const ssize_t Count = read(Options_.InputFd, Buffer, sizeof(Buffer));
    if (Count <= 0) {
      InputEnded_ = true;
      break;
    }
    Bytes.append(Buffer, size_t(Count));
  }
  return Bytes;
}

void TerminalConsole::ScriptWaitFailed(const KeyScriptStep &Step)
{
  std::string Text;
  for (const char16_t Unit : Step.WaitText) {
    Text += Utf8(Unit);
  }
  std::fflush(stdout);
  std::fprintf(stderr, "hostboard: the key script waited %llu ms for \"%s\", which did not appear\n",
               static_cast<unsigned long long>(Step.DelayTicks / 10000), Text.c_str());
  Board_.Stop(BoardStop::ScriptFailed, EfiResetShutdown, EFI_TIMEOUT);
}

std::string TerminalConsole::ReadScript()
{
  const auto &Steps = *Options_.KeyScript;
  const UINT64 Now = Board_.Clock().Now();
  std::string Bytes;
  while (ScriptStep_ < Steps.size()) {
    const KeyScriptStep &Step = Steps[ScriptStep_];
    if (!Step.WaitText.empty()) {
      if (ScriptOutput_.find(Step.WaitText) == std::u16string::npos) {
        if (Now >= ScriptDue_) {
          ScriptWaitFailed(Step);
        }
        break;
      }
    } else if (Now < ScriptDue_) {
      break;
    }
    Bytes += Step.Bytes;
    ScriptOutput_.clear();
    ScriptStep_++;
    if (ScriptStep_ < Steps.size()) {
      ScriptDue_ = Now + Steps[ScriptStep_].DelayTicks;
    }
  }
  if (ScriptStep_ >= Steps.size()) {
    InputEnded_ = true;
  }
  return Bytes;
}

bool TerminalConsole::Poll(int TimeoutMs)
{
  if (InputEnded_) {
    return false;
  }
  const std::string Bytes = Options_.KeyScript ? ReadScript() : ReadInput(TimeoutMs);
  if (InputEnded_) {
    // No key will come: the poll can stop, and a wait for a key is seen to be endless.
    Board_.BootServices()->SetTimer(PollTimer_, TimerCancel, 0);
  }
  std::deque<EFI_KEY_DATA> Fresh;
  if (!Bytes.empty()) {
    Decoder_.Feed(Bytes, Fresh);
  } else if (Decoder_.HasPending()) {
    Decoder_.Flush(Fresh);
  }
  if (InputEnded_) {
    Decoder_.Flush(Fresh);
  }
  Deliver(Fresh);
  return !Bytes.empty();
}

void TerminalConsole::Deliver(std::deque<EFI_KEY_DATA> &Fresh)
{
  for (auto &Key : Fresh) {
    Key.KeyState.KeyToggleState = Toggle_;
    // Notifications run at TPL_NOTIFY; the key stays queued for the reader as well.
    for (size_t Index = 0; Index < Notifies_.size(); Index++) {
      Notify &N = *Notifies_[Index];
      if (!SameKey(N.Key, Key)) {
        continue;
      }
      EFI_BOOT_SERVICES *Bs = Board_.BootServices();
      const EFI_TPL Old = Board_.Events().CurrentTpl();
      if (Old < TPL_NOTIFY) {
        Bs->RaiseTPL(TPL_NOTIFY);
      }
      EFI_KEY_DATA Copy = Key;
      N.Function(&Copy);
      if (Old < TPL_NOTIFY) {
        Bs->RestoreTPL(Old);
      }
    }
    Keys_.push_back(Key);
  }
}

EFI_STATUS TerminalConsole::ReadKey(EFI_KEY_DATA *Key)
{
  Poll();
  if (Keys_.empty()) {
    return EFI_NOT_READY;
  }
  *Key = Keys_.front();
  Keys_.pop_front();
  return EFI_SUCCESS;
}

void TerminalConsole::WaitForKeyNotify(EFI_EVENT Event)
{
  Poll();
  if (!Keys_.empty()) {
    Board_.BootServices()->SignalEvent(Event);
  }
}

EFI_STATUS TerminalConsole::RegisterKeyNotify(const EFI_KEY_DATA *KeyData, EFI_KEY_NOTIFY_FUNCTION Function,
                                              VOID **NotifyHandle)
{
  if (KeyData == nullptr || Function == nullptr || NotifyHandle == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  for (const auto &N : Notifies_) {
    if (N->Function == Function && std::memcmp(&N->Key, KeyData, sizeof(EFI_KEY_DATA)) == 0) {
      *NotifyHandle = N.get();
      return EFI_SUCCESS;
    }
  }
  Notifies_.push_back(std::make_unique<Notify>(Notify{*KeyData, Function}));
  *NotifyHandle = Notifies_.back().get();
  return EFI_SUCCESS;
}

EFI_STATUS TerminalConsole::UnregisterKeyNotify(VOID *NotifyHandle)
{
  for (auto It = Notifies_.begin(); It != Notifies_.end(); ++It) {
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
  if ((*State & EFI_TOGGLE_STATE_VALID) == 0) {
    return EFI_UNSUPPORTED;
  }
  Toggle_ = *State;
  return EFI_SUCCESS;
}

} // namespace Host
