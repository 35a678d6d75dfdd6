/*
 * Turns a key script into steps, each holding the bytes a terminal would send and the condition to
 * meet before they are typed. ParseKeyScript walks the text once: plain characters, escapes, named
 * keys and mouse moves add bytes to the last step, while a wait or a snapshot opens a new step, so
 * the bytes after it are held back by it. The helpers for durations, text waits and mouse moves
 * return nullopt for malformed words. The parser then sets Error and gives up the whole script, so
 * a caller does not get half of one.
 */
#include "KeyScript.h"

#include "Utf8.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <string_view>
#include <utility>

namespace Host {

namespace {

struct NamedKey {
  std::string_view Name;
  std::string_view Bytes;
};

// Names are compared whole and with case, so {Up} is unknown. The bytes must be sequences
// KeyDecoder understands, as they go through the same decoding as a real terminal's.
constexpr NamedKey kNamedKeys[] = {
    {"up", "\x1b[A"},   {"down", "\x1b[B"},  {"right", "\x1b[C"}, {"left", "\x1b[D"},  {"home", "\x1b[H"},
    {"end", "\x1b[F"},  {"ins", "\x1b[2~"},  {"del", "\x1b[3~"},  {"pgup", "\x1b[5~"}, {"pgdn", "\x1b[6~"},
    {"esc", "\x1b"},    {"bs", "\x7f"},      {"f1", "\x1bOP"},    {"f2", "\x1bOQ"},    {"f3", "\x1bOR"},
    {"f4", "\x1bOS"},   {"f5", "\x1b[15~"},  {"f6", "\x1b[17~"},  {"f7", "\x1b[18~"},  {"f8", "\x1b[19~"},
    {"f9", "\x1b[20~"}, {"f10", "\x1b[21~"}, {"f11", "\x1b[23~"}, {"f12", "\x1b[24~"},
};

// "250ms" or "2s" in 100 ns ticks.
std::optional<UINT64> ParseDuration(std::string_view Text)
{
  UINT64 Scale = 0;
  // "ms" is tried before "s", since "250ms" ends in both and would otherwise leave "250m", which
  // is no number.
  if (Text.ends_with("ms")) {
    Scale = 10000;
    Text.remove_suffix(2);
  } else if (Text.ends_with("s")) {
    Scale = 10000000;
    Text.remove_suffix(1);
  } else {
    return std::nullopt;
  }
  UINT64 Value = 0;
  auto [End, Error] = std::from_chars(Text.data(), Text.data() + Text.size(), Value);
  // The number must fill the whole text, so "2 s" and "1.5s" fail. The cap applies before scaling
  // and keeps the product in range: 86400000 * 10000000 is 8.64e14, far below the limit of UINT64.
  if (Error != std::errc() || End != Text.data() + Text.size() || Text.empty() || Value > 86400000) {
    return std::nullopt;
  }
  return Value * Scale;
}

// "\"TEXT\" 10s": the text, as UCS-2, and the limit.
std::optional<std::pair<std::u16string, UINT64>> ParseTextWait(std::string_view Word)
{
  std::string Text;
  // Starts at 1 to step over the opening quote, which the caller has already matched.
  size_t Index = 1;
  for (; Index < Word.size() && Word[Index] != '"'; Index++) {
    // A backslash takes the next character as it stands, so \" does not end the text.
    if (Word[Index] == '\\' && Index + 1 < Word.size()) {
      Index++;
    }
    Text += Word[Index];
  }
  // Empty text is refused because a step with an empty WaitText counts as a plain pause. The size
  // check comes before the look at the character after the quote. For "OK" 10s the closing quote
  // is at 3, the blank at 4 and the duration starts at 5.
  if (Index >= Word.size() || Text.empty() || Index + 2 > Word.size() || Word[Index + 1] != ' ') {
    return std::nullopt;
  }
  const auto Limit = ParseDuration(Word.substr(Index + 2));
  if (!Limit) {
    return std::nullopt;
  }
  const auto Wide = Ucs2FromUtf8(Text);
  if (!Wide) {
    return std::nullopt;
  }
  return std::make_pair(*Wide, *Limit);
}

// "DX DY" or "DX DY left": the mouse's new cell and an SGR mouse report of the motion
// (and of the click) as a terminal sends them.
std::optional<std::string> ParseMouse(std::string_view Words, int &Column, int &Row)
{
  int Moves[2] = {0, 0};
  for (int &Move : Moves) {
    while (!Words.empty() && Words.front() == ' ') {
      Words.remove_prefix(1);
    }
    // A minus sign is accepted but a plus sign is not, so "+3" fails.
    auto [End, Error] = std::from_chars(Words.data(), Words.data() + Words.size(), Move);
    if (Error != std::errc() || End == Words.data() || Move < -1000 || Move > 1000) {
      return std::nullopt;
    }
    Words.remove_prefix(size_t(End - Words.data()));
  }
  // After the two numbers only nothing or exactly " left" may remain; even a trailing blank is an
  // error.
  const bool Left = Words == " left";
  if (!Left && !Words.empty()) {
    return std::nullopt;
  }
  // Cells are 1-based, so a move past the edge stops at 1: from column 5, -10 gives 1, not -5.
  // Both are the caller's variables and change only once the whole word has parsed, so the next
  // move starts from here.
  Column = std::max(1, Column + Moves[0]);
  Row = std::max(1, Row + Moves[1]);
  const std::string Cell = std::to_string(Column) + ";" + std::to_string(Row);
  // 35 is 32 for motion plus 3 for no button held, so this report moves the pointer without
  // touching the left button's state.
  std::string Bytes = "\x1b[<35;" + Cell + "M";
  if (Left) {
    // The click is a press (M) and a release (m) at the new cell.
    Bytes += "\x1b[<0;" + Cell + "M\x1b[<0;" + Cell + "m";
  }
  return Bytes;
}

} // namespace

std::optional<std::vector<KeyScriptStep>> ParseKeyScript(const std::string &Script, std::string &Error)
{
  // One step without a delay exists from the start, so Steps.back() is valid throughout and an
  // empty script yields one empty step.
  std::vector<KeyScriptStep> Steps(1);
  int MouseColumn = 1;
  int MouseRow = 1;
  for (size_t Index = 0; Index < Script.size(); Index++) {
    const char C = Script[Index];
    if (C == '\\') {
      if (Index + 1 >= Script.size()) {
        Error = "the script ends in a lone \\";
        return std::nullopt;
      }
      const char Next = Script[++Index];
      switch (Next) {
      case 'n':
      case 'r':
        Steps.back().Bytes += '\r';
        break;
      case 't':
        Steps.back().Bytes += '\t';
        break;
      case 'e':
        Steps.back().Bytes += '\x1b';
        break;
      case '\\':
      case '{':
        Steps.back().Bytes += Next;
        break;
      default:
        Error = std::string("unknown escape \\") + Next;
        return std::nullopt;
      }
      continue;
    }
    if (C != '{') {
      Steps.back().Bytes += C;
      continue;
    }
    size_t Close = Script.find('}', Index);
    // A text wait is recognised before its end is known, because the } found above may lie inside
    // the quotes.
    if (Script.compare(Index, 7, "{wait \"") == 0) {
      // The text may hold a }: the wait ends at the first } after its closing quote.
      size_t Quote = Index + 7;
      while (Quote < Script.size() && Script[Quote] != '"') {
        // Skips an escaped character whole, as ParseTextWait does; the two must agree on where the
        // text ends.
        Quote += Script[Quote] == '\\' ? 2 : 1;
      }
      Close = Quote < Script.size() ? Script.find('}', Quote) : std::string::npos;
    }
    if (Close == std::string::npos) {
      Error = "a { without its }";
      return std::nullopt;
    }
    // Word is a view into Script without the braces. Index moves to the closing brace and the
    // loop's increment then passes it.
    const std::string_view Word(Script.data() + Index + 1, Close - Index - 1);
    Index = Close;
    // Must come before the plain wait, whose "wait " prefix also matches a text wait.
    if (Word.starts_with("wait \"")) {
      const auto Wait = ParseTextWait(Word.substr(5));
      if (!Wait) {
        Error = "bad text wait {" + std::string(Word) + "}: {wait \"TEXT\" 10s} expected";
        return std::nullopt;
      }
      Steps.push_back({Wait->second, "", Wait->first});
      continue;
    }
    if (Word.starts_with("wait ")) {
      const auto Ticks = ParseDuration(Word.substr(5));
      if (!Ticks) {
        Error = "bad duration in {" + std::string(Word) + "}";
        return std::nullopt;
      }
      Steps.push_back({*Ticks, "", u""});
      continue;
    }
    if (Word.starts_with("snap ")) {
      const std::string_view Name = Word.substr(5);
      // The name becomes a file name beside the screen dump, so separators and the two directory
      // names are refused. The cast matters because isalnum is undefined for negative char values.
      const bool Plain =
          !Name.empty() && Name != "." && Name != ".." && std::all_of(Name.begin(), Name.end(), [](char Char) {
            return std::isalnum(static_cast<unsigned char>(Char)) || Char == '-' || Char == '_' || Char == '.';
          });
      if (!Plain) {
        Error = "bad snapshot name in {" + std::string(Word) + "}: letters, digits, '-', '_' and '.' expected";
        return std::nullopt;
      }
      KeyScriptStep Step;
      Step.Snap = std::string(Name);
      Steps.push_back(Step);
      continue;
    }
    if (Word.starts_with("mouse ")) {
      const auto Report = ParseMouse(Word.substr(5), MouseColumn, MouseRow);
      if (!Report) {
        Error = "bad mouse step {" + std::string(Word) + "}: {mouse DX DY [left]} expected";
        return std::nullopt;
      }
      Steps.back().Bytes += *Report;
      continue;
    }
    if (Word.starts_with("ctrl-") && Word.size() == 6 && std::isalpha(static_cast<unsigned char>(Word[5]))) {
      // Control codes count from 1 at the letter a, in either case: {ctrl-C} gives 'c' - 'a' + 1 =
      // 3.
      Steps.back().Bytes += char(std::tolower(static_cast<unsigned char>(Word[5])) - 'a' + 1);
      continue;
    }
    bool Known = false;
    for (const auto &Key : kNamedKeys) {
      if (Key.Name == Word) {
        Steps.back().Bytes += Key.Bytes;
        Known = true;
        break;
      }
    }
    if (!Known) {
      Error = "unknown key {" + std::string(Word) + "}";
      return std::nullopt;
    }
  }
  return Steps;
}

} // namespace Host
