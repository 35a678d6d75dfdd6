/*
 * Gives a test fixture a board on a temporary state folder, with a manual clock and a mapped debug
 * UART, and can rebuild that board on the same folder.
 */
#include "TestBoard.h"

#include "Uart16550.h"

#include <cstdlib>
#include <string>

namespace Host::Test {

TempDir::TempDir()
{
  std::string Template = (std::filesystem::temp_directory_path() / "tessel-XXXXXX").string();
  // mkdtemp replaces the X characters in place, so Template holds the real path afterwards.
  if (mkdtemp(Template.data()) == nullptr) {
    throw std::runtime_error("cannot make a temporary folder");
  }
  Path_ = Template;
}

TempDir::~TempDir()
{
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::error_code Ignored;
  std::filesystem::remove_all(Path_, Ignored);
}

namespace {
BoardOptions TestOptions(const std::filesystem::path &StateDir)
{
  BoardOptions Options;
  Options.StateDir = StateDir;
  Options.ManualClock = true;
  return Options;
}
} // namespace

namespace {
// A board always has its debug UART: images program it at their start.
std::unique_ptr<Board> MakeBoard(const std::filesystem::path &StateDir)
{
  auto B = std::make_unique<Board>(TestOptions(StateDir));
  MapUart16550(*B, StateDir / "serial.log", false);
  return B;
}
} // namespace

// State_ is declared before Board_, so the folder exists before the board and outlives it.
BoardTest::BoardTest() : Board_(MakeBoard(State_.Path())) {}

BoardTest::~BoardTest() = default;

void BoardTest::RestartBoard()
{
  // The old board is destroyed first, so two boards never share the folder.
  Board_.reset();
  Board_ = MakeBoard(State_.Path());
}

} // namespace Host::Test
