// The common part of the command libraries' fixtures: the test shell with the board's HII
// database for the libraries' strings, a Unicode collation service and the runtime and
// HII globals the commands reach. Each library's fixture runs its own constructor after
// this one and its destructor before.
#pragma once

#include "HiiDatabase.h"
#include "Images.h"
#include "Memory.h"
#include "ShellTest.h"
#include "SortCollation.h"
#include "UnicodeCollation.h"

#include <Library/SortLib.h>
#include <Library/UefiHiiServicesLib.h>
#include <Library/UefiRuntimeServicesTableLib.h>

#include <memory>
#include <new>

namespace Host::Test {

inline ShellTestOptions WithoutFixtureCollation(ShellTestOptions Options = {})
{
  Options.InstallCollation = false;
  return Options;
}

class CommandTest : public ShellTest {
protected:
  explicit CommandTest(const ShellTestOptions &Options = {}) : ShellTest(WithoutFixtureCollation(Options)), Hii_(B())
  {
    EXPECT_EQ(Hii_.Status(), EFI_SUCCESS);
    if (!KeepFirstSortCollation(B())) {
      Collation_ = std::make_unique<UnicodeCollation>(B());
      EXPECT_EQ(Collation_->Status(), EFI_SUCCESS);
    }
    gRT = B().RuntimeServices();
    gHiiDbProtocol = Hii_.DatabaseProtocol();
    gHiiStringProtocol = Hii_.StringProtocol();
  }
  ~CommandTest() override
  {
    gHiiDbProtocol = nullptr;
    gHiiStringProtocol = nullptr;
  }

  // Pool blocks of the image the commands run as: the test's firmware code runs as the
  // board's own image, not as the test's image handle.
  size_t PoolBlocks() { return B().Memory().RecordsOf(B().Images().CurrentImage()).size(); }

  HiiDatabase Hii_;

private:
  std::unique_ptr<UnicodeCollation> Collation_;
};

} // namespace Host::Test
