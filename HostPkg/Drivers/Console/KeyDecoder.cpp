/*
 * Turns a terminal's byte stream into UEFI keys and mouse reports. Feed appends bytes to Pending_
 * and lets DecodeOne take one item at a time from the front, until the rest is empty or
 * incomplete; an incomplete rest waits for the next Feed. Flush settles what is still waiting when
 * no more bytes are expected. A sequence too long to be a key sets DroppingOverlong_, which makes
 * later Feed calls discard it up to its final byte.
 */
#include "KeyDecoder.h"

#include <string_view>

namespace Host {

namespace {

EFI_KEY_DATA MakeKey(UINT16 Scan, CHAR16 Char, UINT32 Shift = 0)
{
  EFI_KEY_DATA Key{};
  Key.Key.ScanCode = Scan;
  Key.Key.UnicodeChar = Char;
  // The valid bits are set even with nothing pressed, so a reader can tell "no shift" from "not
  // known".
  Key.KeyState.KeyShiftState = EFI_SHIFT_STATE_VALID | Shift;
  Key.KeyState.KeyToggleState = EFI_TOGGLE_STATE_VALID;
  return Key;
}

// The final byte of "ESC [ ..." and "ESC O ..." sequences.
struct FinalKey {
  char Final;
  UINT16 Scan;
};
constexpr FinalKey kFinalKeys[] = {
    {'A', SCAN_UP},  {'B', SCAN_DOWN}, {'C', SCAN_RIGHT}, {'D', SCAN_LEFT}, {'H', SCAN_HOME},
    {'F', SCAN_END}, {'P', SCAN_F1},   {'Q', SCAN_F2},    {'R', SCAN_F3},   {'S', SCAN_F4},
};

// The number of "ESC [ n ~" sequences.
struct TildeKey {
  unsigned Number;
  UINT16 Scan;
};
constexpr TildeKey kTildeKeys[] = {
    {1, SCAN_HOME},      {2, SCAN_INSERT}, {3, SCAN_DELETE}, {4, SCAN_END},  {5, SCAN_PAGE_UP},
    {6, SCAN_PAGE_DOWN}, {7, SCAN_HOME},   {8, SCAN_END},    {11, SCAN_F1},  {12, SCAN_F2},
    {13, SCAN_F3},       {14, SCAN_F4},    {15, SCAN_F5},    {17, SCAN_F6},  {18, SCAN_F7},
    {19, SCAN_F8},       {20, SCAN_F9},    {21, SCAN_F10},   {23, SCAN_F11}, {24, SCAN_F12},
};

// xterm modifier parameter: 1 + (shift 1, alt 2, ctrl 4).
UINT32 ModifierShift(unsigned Modifier)
{
  if (Modifier < 2) {
    return 0;
  }
  // Modifier 6 gives 5, binary 101: left shift and left control. An absent parameter is 0 and
  // returned above.
  const unsigned Bits = Modifier - 1;
  return ((Bits & 1) ? EFI_LEFT_SHIFT_PRESSED : 0) | ((Bits & 2) ? EFI_LEFT_ALT_PRESSED : 0) |
         ((Bits & 4) ? EFI_LEFT_CONTROL_PRESSED : 0);
}

// Parameter bytes of "ESC [" sequences past which no key's sequence runs.
constexpr size_t kMaxSequenceParameters = 14;

bool IsParameterByte(char Byte)
{
  return (Byte >= '0' && Byte <= '9') || Byte == ';';
}

// "ESC [ < button ; column ; row" and M (press or move) or m (release); 0 when more
// bytes are needed.
size_t DecodeMouse(std::string_view In, bool &Overlong, std::optional<MouseReport> &Mouse)
{
  // Skips the three bytes of "ESC [ <".
  size_t End = 3;
  while (End < In.size() && IsParameterByte(In[End])) {
    End++;
  }
  const bool TooLong = End - 3 > kMaxSequenceParameters;
  // No final byte yet: wait for it, or give up all bytes so far if the parameters already run too
  // long.
  if (End >= In.size()) {
    Overlong = TooLong;
    return TooLong ? End : 0;
  }
  unsigned Params[3] = {0, 0, 0};
  unsigned Count = 0;
  for (size_t Index = 3; Index < End && !TooLong; Index++) {
    if (In[Index] == ';') {
      Count++;
    } else if (Count < 3) {
      Params[Count] = Params[Count] * 10 + unsigned(In[Index] - '0');
    }
  }
  const char Final = In[End];
  // Exactly two semicolons and a column and row from 1 up are required. "0;12;5M" is button 0
  // pressed at column 12, row 5. Anything else is consumed without a report.
  if (!TooLong && Count == 2 && (Final == 'M' || Final == 'm') && Params[1] > 0 && Params[2] > 0) {
    Mouse = MouseReport{Params[0], Params[1], Params[2], Final == 'M'};
  }
  return End + 1;
}

} // namespace

// Returns the bytes used, or 0 to wait for more. Pending_ must not be empty. A result without a
// key is a SCAN_NULL key with character 0, which Feed discards.
size_t KeyDecoder::DecodeOne(EFI_KEY_DATA &Key, bool &Overlong, std::optional<MouseReport> &Mouse) const
{
  const std::string_view In = Pending_;
  const auto Byte = static_cast<unsigned char>(In[0]);

  if (Byte == 0x1B) {
    // A lone ESC may be the start of a sequence, so it waits; Flush makes it the Esc key if
    // nothing follows.
    if (In.size() < 2) {
      return 0;
    }
    // When only "ESC [" has arrived, the branch below returns 0, so the '<' is still recognised on
    // the next try.
    if (In[1] == '[' && In.size() > 2 && In[2] == '<') {
      return DecodeMouse(In, Overlong, Mouse);
    }
    if (In[1] == '[' || In[1] == 'O') {
      // Parameters (digits and ';'), then the final byte.
      size_t End = 2;
      while (End < In.size() && IsParameterByte(In[End])) {
        End++;
      }
      const bool TooLong = End - 2 > kMaxSequenceParameters;
      if (End >= In.size()) {
        // Too long to be a key: dropped now, with the rest as it comes.
        Overlong = TooLong;
        return TooLong ? End : 0;
      }
      if (TooLong) {
        Key = MakeKey(SCAN_NULL, 0);
        return End + 1;
      }
      unsigned Params[2] = {0, 0};
      unsigned Count = 0;
      for (size_t Index = 2; Index < End; Index++) {
        if (In[Index] == ';') {
          Count = Count < 1 ? Count + 1 : Count;
        } else {
          Params[Count] = Params[Count] * 10 + unsigned(In[Index] - '0');
        }
      }
      const char Final = In[End];
      if (Final == '~') {
        for (const auto &Entry : kTildeKeys) {
          if (Entry.Number == Params[0]) {
            // "ESC [ 3 ; 5 ~" gives 3 and 5: Delete with left control.
            Key = MakeKey(Entry.Scan, 0, ModifierShift(Params[1]));
            return End + 1;
          }
        }
      }
      for (const auto &Entry : kFinalKeys) {
        if (Entry.Final == Final) {
          // In "ESC [ 1 ; 5 A" the letter picks the key, up, and only the second parameter
          // matters.
          Key = MakeKey(Entry.Scan, 0, ModifierShift(Params[1]));
          return End + 1;
        }
      }
      // An unknown sequence is swallowed whole.
      Key = MakeKey(SCAN_NULL, 0);
      return End + 1;
    }
    // ESC before anything else is the Esc key itself.
    Key = MakeKey(SCAN_ESC, 0);
    return 1;
  }

  // Backspace, Enter and Tab are tested before the control range below, which would otherwise
  // report them as Ctrl with a letter.
  if (Byte == 0x7F || Byte == 0x08) {
    Key = MakeKey(SCAN_NULL, CHAR_BACKSPACE);
    return 1;
  }
  if (Byte == 0x0D || Byte == 0x0A) {
    Key = MakeKey(SCAN_NULL, CHAR_CARRIAGE_RETURN);
    return 1;
  }
  if (Byte == 0x09) {
    Key = MakeKey(SCAN_NULL, CHAR_TAB);
    return 1;
  }
  if (Byte < 0x20) {
    // Ctrl with a letter: the control character, Ctrl held.
    Key = MakeKey(SCAN_NULL, CHAR16(Byte), EFI_LEFT_CONTROL_PRESSED);
    return 1;
  }
  if (Byte < 0x80) {
    Key = MakeKey(SCAN_NULL, CHAR16(Byte));
    return 1;
  }

  // UTF-8: characters of the basic plane become one UCS-2 unit; others are dropped.
  const size_t Length = (Byte & 0xE0) == 0xC0 ? 2 : (Byte & 0xF0) == 0xE0 ? 3 : (Byte & 0xF8) == 0xF0 ? 4 : 1;
  if (In.size() < Length) {
    return 0;
  }
  UINT32 Code = Length == 2 ? (Byte & 0x1F) : Length == 3 ? (Byte & 0x0F) : (Byte & 0x07);
  for (size_t Index = 1; Index < Length; Index++) {
    const auto Next = static_cast<unsigned char>(In[Index]);
    // The byte that breaks the sequence is not consumed: C3 41 drops C3 and then decodes 41 as
    // 'A'.
    if ((Next & 0xC0) != 0x80) {
      Key = MakeKey(SCAN_NULL, 0);
      return Index;
    }
    // Each continuation byte adds six bits: E2 82 AC goes 0x2, 0x82, 0x20AC.
    Code = (Code << 6) | (Next & 0x3F);
  }
  // Length 1 here is a byte that cannot start a character.
  Key = MakeKey(SCAN_NULL, Length == 1 || Code > 0xFFFF ? 0 : CHAR16(Code));
  return Length;
}

void KeyDecoder::DropOverlongRest()
{
  // With no final byte among them, all pending bytes go and the flag stays set for the next Feed.
  size_t End = 0;
  while (End < Pending_.size() && IsParameterByte(Pending_[End])) {
    End++;
  }
  if (End < Pending_.size()) {
    // The final byte ends the sequence.
    End++;
    DroppingOverlong_ = false;
  }
  Pending_.erase(0, End);
}

void KeyDecoder::Feed(const std::string &Bytes, std::deque<EFI_KEY_DATA> &Keys, std::deque<MouseReport> *Mouse)
{
  Pending_ += Bytes;
  if (DroppingOverlong_) {
    DropOverlongRest();
  }
  while (!Pending_.empty()) {
    EFI_KEY_DATA Key{};
    bool Overlong = false;
    std::optional<MouseReport> Report;
    const size_t Used = DecodeOne(Key, Overlong, Report);
    if (Used == 0) {
      return;
    }
    Pending_.erase(0, Used);
    // The bytes used were all that was pending, so the rest of the sequence can only come in a
    // later call.
    if (Overlong) {
      DroppingOverlong_ = true;
      return;
    }
    // A report is consumed even when the caller gave no queue for it.
    if (Report) {
      if (Mouse != nullptr) {
        Mouse->push_back(*Report);
      }
      continue;
    }
    if (Key.Key.ScanCode != SCAN_NULL || Key.Key.UnicodeChar != 0) {
      Keys.push_back(Key);
    }
  }
}

void KeyDecoder::Flush(std::deque<EFI_KEY_DATA> &Keys)
{
  // Cleared so that the next input is not swallowed as the tail of an old sequence.
  DroppingOverlong_ = false;
  // The ESC becomes a key and what followed it is decoded as plain characters: a pending "ESC ["
  // gives Esc, then '['.
  if (!Pending_.empty() && Pending_[0] == 0x1B) {
    Keys.push_back(MakeKey(SCAN_ESC, 0));
    Pending_.erase(0, 1);
    Feed("", Keys);
  }
  // Discards what still cannot be decoded, such as a cut-off UTF-8 character.
  Pending_.clear();
}

} // namespace Host
