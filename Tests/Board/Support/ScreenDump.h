// The console grid as hostboard --screen-dump writes it.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace Host::Test {

struct ScreenDump {
  unsigned Columns = 0;
  unsigned Rows = 0;
  unsigned CursorColumn = 0;
  unsigned CursorRow = 0;
  bool CursorVisible = false;
  std::vector<std::string> Text;                 // one UTF-8 line per row
  std::vector<std::vector<unsigned>> Attributes; // one attribute per cell
  // Per row, the columns up to and including its last non-blank glyph (a wide one
  // takes two).
  std::vector<unsigned> Used;

  // A row's text without its trailing blanks.
  std::string Line(unsigned Row) const;
  // The screen as text: rows that the console filled to the last column run on into the
  // next, others end with a line feed; trailing empty rows are dropped.
  std::string JoinedText() const;
};

// nullopt when the file is missing or not in the dump format.
std::optional<ScreenDump> ReadScreenDump(const std::filesystem::path &Path);
// The joined text of the dump at Path, or "(no screen dump)".
std::string ScreenText(const std::filesystem::path &Path);

} // namespace Host::Test
