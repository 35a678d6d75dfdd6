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
    const std::string Text = Line(Row);
    Joined += Text;
    if (Text.size() < Columns) {
      Joined += "\n";
    }
  }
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
  }
  return Dump;
}

} // namespace Host::Test
