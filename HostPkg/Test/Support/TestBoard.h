// A board for tests: a manual clock and a state folder of its own, removed afterwards.
#pragma once

#include "Board.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

namespace Host::Test {

// A fresh temporary folder, removed with the object.
class TempDir {
public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir &) = delete;
  TempDir &operator=(const TempDir &) = delete;
  const std::filesystem::path &Path() const { return Path_; }

private:
  std::filesystem::path Path_;
};

class BoardTest : public ::testing::Test {
protected:
  BoardTest();
  ~BoardTest() override;

  // Builds the board anew on the same state folder, as a restart would.
  void RestartBoard();

  Board &B() { return *Board_; }
  EFI_BOOT_SERVICES *Bs() { return Board_->BootServices(); }
  EFI_RUNTIME_SERVICES *Rt() { return Board_->RuntimeServices(); }
  EFI_SYSTEM_TABLE *St() { return Board_->SystemTable(); }
  const std::filesystem::path &StateDir() const { return State_.Path(); }

private:
  TempDir State_;
  std::unique_ptr<Board> Board_;
};

} // namespace Host::Test
