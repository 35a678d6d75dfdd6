#include "TestBoard.h"

#include <cstdlib>
#include <string>

namespace Host::Test {

TempDir::TempDir()
{
  std::string Template = (std::filesystem::temp_directory_path() / "tessel-XXXXXX").string();
  if (mkdtemp(Template.data()) == nullptr) {
    throw std::runtime_error("cannot make a temporary folder");
  }
  Path_ = Template;
}

TempDir::~TempDir()
{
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

BoardTest::BoardTest() : Board_(std::make_unique<Board>(TestOptions(State_.Path()))) {}

BoardTest::~BoardTest() = default;

void BoardTest::RestartBoard()
{
  Board_.reset();
  Board_ = std::make_unique<Board>(TestOptions(State_.Path()));
}

} // namespace Host::Test
