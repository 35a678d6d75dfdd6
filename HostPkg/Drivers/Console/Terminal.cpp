/*
 * Connects the character grid and the key queue to a real terminal, a pipe or a key script. Write
 * updates the grid, and Changed then draws the cells that differ from what was last drawn and
 * rewrites the screen dump. Read returns raw bytes from the descriptor or from the script steps
 * that have come due; decoding them is left to the caller. Script steps advance on the board's
 * clock, on text the firmware has written, or on a snapshot that KeyWaited takes. The terminal
 * modes to put back are kept for the whole process, so exit and signal handlers can restore them
 * without a Terminal object.
 */
#include "Terminal.h"

#include "Board.h"
#include "Clock.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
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
  Terminal::RestoreTerminals();
}

void RestoreOnSignal(int Signal)
{
  Terminal::RestoreTerminals();
  // With the default action back in place, raising the signal again ends the process with the
  // status its parent expects for that signal.
  std::signal(Signal, SIG_DFL);
  std::raise(Signal);
}

std::string Utf8(CHAR16 Unit)
{
  // Encodes one 16-bit unit as one to three bytes: 0x20AC becomes E2 82 AC.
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

// ESC, DEL and the C1 controls: a terminal would act on them, so text shown from a file's
// bytes could move the cursor, retitle the window or answer for the user. They reach the
// terminal as the replacement character.
std::string TerminalText(CHAR16 Unit)
{
  constexpr CHAR16 kEscape = 0x1B;
  constexpr CHAR16 kReplacement = 0xFFFD;
  return Utf8(Unit == kEscape || (Unit >= 0x7F && Unit <= 0x9F) ? kReplacement : Unit);
}

// EFI colour numbers to ANSI colour numbers.
constexpr int kAnsiColour[8] = {0, 4, 2, 6, 1, 5, 3, 7};

std::string Sgr(UINT8 Attribute)
{
  // The low four bits are the foreground, with 8 for bright, and the next three the background.
  // For 0x1E the foreground is 90 + 3 = 93 and the background 40 + 4 = 44, giving "0;93;44". The
  // leading 0 drops whatever was set before.
  const int Foreground = Attribute & 0x0F;
  const int Background = (Attribute >> 4) & 0x07;
  const int Fg = (Foreground & 0x08) ? 90 + kAnsiColour[Foreground & 7] : 30 + kAnsiColour[Foreground];
  return "\x1b[0;" + std::to_string(Fg) + ";" + std::to_string(40 + kAnsiColour[Background]) + "m";
}

} // namespace

namespace {

// Any-motion tracking in SGR form, and its end.
constexpr char kMouseReportsOn[] = "\x1b[?1003h\x1b[?1006h";
constexpr char kMouseReportsOff[] = "\x1b[?1006l\x1b[?1003l";

// The terminal whose mouse reports are on; -1 for none.
int &MouseReportFd()
{
  static int Fd = -1;
  return Fd;
}

} // namespace

Terminal::Terminal(Board &B, ConsoleOptions Options) : Board_(B), Options_(std::move(Options)), Grid_(80, 25)
{
  Tty_ = isatty(Options_.OutputFd) != 0;
  Modes_ = {{80, 25}, {80, 50}, {100, 31}};
  winsize Size{};
  // The window's own size becomes an extra mode only when it exceeds 100 by 31 in both directions;
  // a window of 120 by 30 adds none.
  if (Tty_ && ioctl(Options_.OutputFd, TIOCGWINSZ, &Size) == 0 && Size.ws_col > 100 && Size.ws_row > 31) {
    Modes_.push_back({Size.ws_col, Size.ws_row});
  }
  if (Options_.KeyScript) {
    // The first step's delay counts from construction. With a script the input is not read, so its
    // mode is left untouched.
    ScriptDue_ = B.Clock().Now() + (Options_.KeyScript->empty() ? 0 : Options_.KeyScript->front().DelayTicks);
  } else {
    SetRawMode();
  }
  if (Tty_) {
    Emit("\x1b[2J\x1b[H");
    if (Options_.Mouse) {
      Emit(kMouseReportsOn);
      // Recorded so that RestoreTerminals can switch the reports off even when it is called from a
      // signal handler.
      MouseReportFd() = Options_.OutputFd;
    }
  }
}

Terminal::~Terminal()
{
  if (Tty_) {
    // Resets the colours, shows the cursor and moves to a fresh line, so the shell does not
    // inherit the firmware's state.
    Emit("\x1b[0m\x1b[?25h\r\n");
  }
  RestoreTerminals();
}

bool Terminal::SetMode(UINTN ModeNumber)
{
  // A refused mode leaves the grid as it was. Setting the current mode again still clears it.
  if (ModeNumber >= Modes_.size()) {
    return false;
  }
  ModeNumber_ = ModeNumber;
  Grid_.Resize(Modes_[ModeNumber].Columns, Modes_[ModeNumber].Rows);
  return true;
}

void Terminal::SetRawMode()
{
  termios Mode{};
  // A pipe or file has no terminal mode, so nothing is saved or changed for it.
  if (isatty(Options_.InputFd) == 0 || tcgetattr(Options_.InputFd, &Mode) != 0) {
    return;
  }
  // This call also creates the static list before atexit registers the handler. Exit runs in
  // reverse order, so the handler still finds the list alive.
  if (SavedTerminals().empty()) {
    std::atexit(RestoreAtExit);
    for (int Signal : {SIGTERM, SIGHUP, SIGQUIT, SIGABRT}) {
      std::signal(Signal, RestoreOnSignal);
    }
  }
  // The mode is saved before it is modified below; this copy is what gets restored.
  SavedTerminals().push_back({Options_.InputFd, Mode});
  // Keys reach the firmware as typed: no echo, no line editing, Ctrl-C/S/Q as keys.
  Mode.c_iflag &= ~tcflag_t(IXON | ICRNL | INLCR | IGNCR | BRKINT | ISTRIP);
  Mode.c_lflag &= ~tcflag_t(ECHO | ICANON | ISIG | IEXTEN);
  // A read returns as soon as one byte is there. How long to wait is decided by poll in ReadInput.
  Mode.c_cc[VMIN] = 1;
  Mode.c_cc[VTIME] = 0;
  tcsetattr(Options_.InputFd, TCSANOW, &Mode);
}

void Terminal::RestoreTerminals()
{
  // Mouse reports off first, on every way out.
  int &Fd = MouseReportFd();
  if (Fd >= 0) {
    const ssize_t Written = write(Fd, kMouseReportsOff, sizeof(kMouseReportsOff) - 1);
    (void)Written;
    // Marks the reports as off, so a second call writes nothing. Clearing the saved list below
    // does the same for the modes.
    Fd = -1;
  }
  for (const auto &Saved : SavedTerminals()) {
    tcsetattr(Saved.Fd, TCSANOW, &Saved.Mode);
  }
  SavedTerminals().clear();
}

void Terminal::Emit(const std::string &Bytes) const
{
  // A write may take only part of the bytes, so the loop goes on from where it stopped. An error
  // drops the rest.
  size_t Done = 0;
  while (Done < Bytes.size()) {
    const ssize_t Written = write(Options_.OutputFd, Bytes.data() + Done, Bytes.size() - Done);
    if (Written <= 0) {
      return;
    }
    Done += size_t(Written);
  }
}

void Terminal::Write(const CHAR16 *String)
{
  Grid_.Write(String);
  if (Options_.KeyScript) {
    // Scripts match against the strings as written, not the grid, so a text split over several
    // calls is still found. Only the newest 65536 units are kept, which bounds memory when a step
    // waits for long.
    constexpr size_t kKeptOutput = 64 * 1024;
    ScriptOutput_ += String;
    if (ScriptOutput_.size() > kKeptOutput) {
      ScriptOutput_.erase(0, ScriptOutput_.size() - kKeptOutput);
    }
  }
  if (!Tty_) {
    // On a pipe the text itself, lines ended by LF.
    std::string Plain;
    for (const CHAR16 *Unit = String; *Unit != 0; Unit++) {
      // Dropping CR turns CR LF into LF. The two width switches are not characters to show.
      if (*Unit != CHAR_CARRIAGE_RETURN && *Unit != WIDE_CHAR && *Unit != NARROW_CHAR) {
        Plain += TerminalText(*Unit);
      }
    }
    Emit(Plain);
  }
  Changed();
}

void Terminal::Changed()
{
  if (Tty_) {
    Render();
  }
  if (!Options_.ScreenDump.empty()) {
    WriteDump(Options_.ScreenDump);
  }
}

void Terminal::Render()
{
  const UINTN Columns = Grid_.Columns();
  const UINTN Rows = Grid_.Rows();
  std::string Out;
  // The column count is compared as well, since 80 by 50 and 100 by 40 both make 4000 cells. The
  // filler has character 0, which the grid does not store, so every cell differs and is drawn.
  if (Drawn_.size() != Columns * Rows || DrawnColumns_ != Columns) {
    Drawn_.assign(Columns * Rows, ScreenCell{0, 0, false, false});
    DrawnColumns_ = Columns;
    Out += "\x1b[0m\x1b[2J";
  }
  // No attribute has this value, so the first cell drawn sends its colours.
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
      // Escape positions are 1-based while the grid counts from 0. One move serves a whole run of
      // changed cells, as the terminal advances by itself.
      Out += "\x1b[" + std::to_string(Row + 1) + ";" + std::to_string(Column + 1) + "H";
      while (Column < Columns && !(Grid_.Cell(Column, Row) == Drawn_[Row * Columns + Column])) {
        const ScreenCell &Next = Grid_.Cell(Column, Row);
        // The right half sends nothing, because the wide glyph already covered it. It is still
        // recorded in Drawn_ so that it does not count as changed next time.
        if (!Next.Continuation) {
          if (Next.Attribute != LastAttribute) {
            Out += Sgr(Next.Attribute);
            LastAttribute = Next.Attribute;
          }
          Out += TerminalText(Next.Char);
        }
        Drawn_[Row * Columns + Column] = Next;
        Column++;
      }
    }
  }
  // Sent even when no cell changed, as the cursor alone may have moved or been hidden.
  Out += "\x1b[" + std::to_string(Grid_.CursorRow() + 1) + ";" + std::to_string(Grid_.CursorColumn() + 1) + "H";
  Out += Grid_.CursorVisible() ? "\x1b[?25h" : "\x1b[?25l";
  Emit(Out);
}

void Terminal::WriteDump(const std::filesystem::path &Path) const
{
  // The dump is a header line, then the rows as text, then the rows again as attributes.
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
      // Three characters describe a cell: two hex digits and a mark. A plain cell of attribute
      // 0x07 is "07 ", a wide glyph "07W" followed by "07c".
      Dump += Hex[Cell.Attribute >> 4];
      Dump += Hex[Cell.Attribute & 0xF];
      Dump += Cell.Wide ? 'W' : Cell.Continuation ? 'c' : ' ';
    }
    Dump += "\n";
  }
  // Written under another name and renamed into place, so a reader sees either the old dump or the
  // whole new one.
  const auto Temporary = Path.string() + ".tmp";
  bool Written = false;
  {
    std::ofstream Out(Temporary, std::ios::binary | std::ios::trunc);
    Out << Dump;
    // Closed explicitly because the last bytes may fail only when flushed, and fail() has to see
    // that.
    Out.close();
    Written = !Out.fail();
  }
  if (Written && std::rename(Temporary.c_str(), Path.c_str()) == 0) {
    return;
  }
  // A dump that readers would find stale stops the board instead.
  const int Failure = errno;
  // Removed only after errno has been saved, since remove may change it.
  std::remove(Temporary.c_str());
  std::fflush(stdout);
  std::fprintf(stderr, "hostboard: cannot write the screen dump %s: %s\n", Path.c_str(), std::strerror(Failure));
  Board_.Stop(BoardStop::HostFailed, EfiResetShutdown, EFI_DEVICE_ERROR);
}

std::string Terminal::Read(int TimeoutMs)
{
  if (InputEnded_) {
    return {};
  }
  return Options_.KeyScript ? ReadScript() : ReadInput(TimeoutMs);
}

std::string Terminal::ReadInput(int TimeoutMs)
{
  std::string Bytes;
  pollfd Fd = {Options_.InputFd, POLLIN, 0};
  // Only the first poll waits; once bytes have come, the loop takes what is already there and
  // returns. POLLHUP is accepted so that the read below meets the end of a closed pipe.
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

void Terminal::ScriptWaitFailed(const KeyScriptStep &Step)
{
  std::string Text;
  for (const char16_t Unit : Step.WaitText) {
    Text += Utf8(Unit);
  }
  std::fflush(stdout);
  // Ticks are 100 ns, so 10000 of them make a millisecond: a limit of 10s prints as 10000 ms.
  std::fprintf(stderr, "hostboard: the key script waited %llu ms for \"%s\", which did not appear\n",
               static_cast<unsigned long long>(Step.DelayTicks / 10000), Text.c_str());
  Board_.Stop(BoardStop::ScriptFailed, EfiResetShutdown, EFI_TIMEOUT);
}

std::string Terminal::ReadScript()
{
  const auto &Steps = *Options_.KeyScript;
  const UINT64 Now = Board_.Clock().Now();
  std::string Bytes;
  // Types as many steps as are due in one call and stops at the first that must wait.
  while (ScriptStep_ < Steps.size()) {
    const KeyScriptStep &Step = Steps[ScriptStep_];
    if (!Step.WaitText.empty()) {
      // The text is looked for before the limit is checked, so text that has appeared counts even
      // when the read comes late.
      if (ScriptOutput_.find(Step.WaitText) == std::u16string::npos) {
        if (Now >= ScriptDue_) {
          ScriptWaitFailed(Step);
        }
        break;
      }
    } else if ((!Step.Snap.empty() && !SnapTaken_) || Now < ScriptDue_) {
      // A snapshot step stays here until KeyWaited has set SnapTaken_; other steps wait for their
      // time.
      break;
    }
    Bytes += Step.Bytes;
    NextScriptStep(Now);
  }
  if (ScriptStep_ >= Steps.size()) {
    InputEnded_ = true;
  }
  return Bytes;
}

void Terminal::NextScriptStep(UINT64 Now)
{
  const auto &Steps = *Options_.KeyScript;
  // A wait looks at what was shown since the step before it; the script's start, when it
  // types nothing, keeps what the firmware showed before it first read a key.
  if (ScriptStep_ != 0 || !Steps[0].Bytes.empty()) {
    // Clearing here means two text waits in a row cannot both be met by the same output.
    ScriptOutput_.clear();
  }
  SnapTaken_ = false;
  ScriptStep_++;
  if (ScriptStep_ < Steps.size()) {
    // The delay counts from when the previous step was really typed, so a late read moves the
    // following steps back too.
    ScriptDue_ = Now + Steps[ScriptStep_].DelayTicks;
  } else {
    // The last step's bytes are still returned by the ReadScript call that got here; only later
    // reads come back empty.
    InputEnded_ = true;
  }
}

void Terminal::KeyWaited()
{
  // A snapshot has to show the effect of the keys before it, so it waits until those are read and
  // no partial sequence is left in the decoder.
  if (!Options_.KeyScript || ScriptStep_ >= Options_.KeyScript->size() || !Keys_.empty() || Decoder_.HasPending()) {
    return;
  }
  const KeyScriptStep &Step = (*Options_.KeyScript)[ScriptStep_];
  if (Step.Snap.empty() || SnapTaken_) {
    return;
  }
  // Without a screen dump no file is written, but the step still counts as done and the script
  // goes on.
  if (!Options_.ScreenDump.empty()) {
    WriteDump(Options_.ScreenDump.parent_path() / Step.Snap);
  }
  // The step's keys follow on the next read.
  SnapTaken_ = true;
}

} // namespace Host
