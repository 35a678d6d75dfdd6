/*
 * Turns a dumped console grid back into text that a test can compare. The reader parses a header,
 * then one block of text rows, then one block of cell rows, and works out from both blocks how far
 * each row is filled. The joining step relies on that fill width to tell a wrapped line from a
 * finished one.
 */
#include "ScreenDump.h"

#include <fstream>
#include <sstream>

namespace Host::Test {

std::string ScreenDump::Line(unsigned Row) const
{
  std::string Text = Row < this->Text.size() ? this->Text[Row] : std::string();
  while (!Text.empty() && Text.back() == ' ') {
    Text.pop_back();
  }
  return Text;
}

std::string ScreenDump::JoinedText() const
{
  std::string Joined;
  for (unsigned Row = 0; Row < Rows; Row++) {
    Joined += Line(Row);
    // With 80 columns, a row whose Used is 80 runs on into the next; one with 79 gets a line feed.
    if (Row >= Used.size() || Used[Row] < Columns) {
      Joined += "\n";
    }
  }
  // One final line feed stays: "a\n\n\n" becomes "a\n".
  while (Joined.size() >= 2 && Joined.ends_with("\n\n")) {
    Joined.pop_back();
  }
  return Joined;
}

std::string ScreenText(const std::filesystem::path &Path)
{
  const auto Dump = ReadScreenDump(Path);
  return Dump ? Dump->JoinedText() : std::string("(no screen dump)");
}

namespace {

// The columns a row's text fills up to its last non-blank glyph: each UTF-8 character
// takes the cell it starts at, and the next one too when that cell is marked wide.
unsigned UsedColumns(const std::string &Text, const std::string &Cells, unsigned Columns)
{
  unsigned Column = 0;
  unsigned Used = 0;
  for (size_t Index = 0; Index < Text.size() && Column < Columns; Index++) {
    // UTF-8 continuation bytes (10xxxxxx) belong to a character already counted.
    if ((static_cast<unsigned char>(Text[Index]) & 0xC0) == 0x80) {
      continue;
    }
    // Each cell takes three characters, the third being its mark, so column 4 has its mark at
    // index 14.
    const bool Wide = Column * 3 + 2 < Cells.size() && Cells[Column * 3 + 2] == 'W';
    Column += Wide ? 2 : 1;
    if (Text[Index] != ' ') {
      // Blanks advance Column but not Used, so "a b " gives 3.
      Used = Column;
    }
  }
  return Used;
}

} // namespace

std::optional<ScreenDump> ReadScreenDump(const std::filesystem::path &Path)
{
  std::ifstream In(Path);
  std::string Header;
  if (!std::getline(In, Header)) {
    return std::nullopt;
  }
  ScreenDump Dump;
  std::istringstream Fields(Header);
  std::string Screen, Cursor, Visibility;
  Fields >> Screen >> Dump.Columns >> Dump.Rows >> Cursor >> Dump.CursorColumn >> Dump.CursorRow >> Visibility;
  if (!Fields || Screen != "screen" || Cursor != "cursor" || Dump.Rows == 0 || Dump.Rows > 1000) {
    return std::nullopt;
  }
  Dump.CursorVisible = Visibility == "visible";
  for (unsigned Row = 0; Row < Dump.Rows; Row++) {
    std::string Line;
    if (!std::getline(In, Line)) {
      return std::nullopt;
    }
    Dump.Text.push_back(Line);
  }
  // The cell rows follow after all the text rows, so this needs a second pass; Text[Row] is
  // already filled.
  for (unsigned Row = 0; Row < Dump.Rows; Row++) {
    std::string Line;
    if (!std::getline(In, Line) || Line.size() < Dump.Columns * 3) {
      return std::nullopt;
    }
    std::vector<unsigned> Cells;
    for (unsigned Column = 0; Column < Dump.Columns; Column++) {
      Cells.push_back(unsigned(std::stoul(Line.substr(Column * 3, 2), nullptr, 16)));
    }
    Dump.Attributes.push_back(Cells);
    Dump.Used.push_back(UsedColumns(Dump.Text[Row], Line, Dump.Columns));
  }
  return Dump;
}

} // namespace Host::Test
