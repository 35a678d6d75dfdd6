// The boolean configuration read: through the configuration-database protocol, located
// once and kept for the life of the image. One test: the located protocol is the image's
// state from then on.
#include "Faults.h"
#include "FirmwareTest.h"
#include "PcdDouble.h"

#include <Library/FrontPageSupportLib.h>

#include <optional>

namespace Host::Test {
namespace {

using ::testing::ElementsAre;

class FrontPagePcdTest : public FirmwareTest {
protected:
  std::vector<std::string> AssertionTexts()
  {
    std::vector<std::string> Texts;
    for (const std::string &Line : Assertions()) {
      Texts.push_back(Line.substr(Line.find("): ") + 3));
    }
    return Texts;
  }
};

TEST_F(FrontPagePcdTest, BooleanReadLocatesTheDatabaseOnceAndPassesTheValueOn)
{
  // No database yet: asserted, and looked for again at the next read.
  EXPECT_FALSE(PcdReadBool(7));
  EXPECT_THAT(AssertionTexts(), ElementsAre("!EFI_ERROR (Status)", "mPcd != ((void *) 0)"));

  std::optional<PcdDouble> Pcd;
  Pcd.emplace(B());
  ASSERT_EQ(Pcd->Status(), EFI_SUCCESS);
  Pcd->SetBool(7, true);
  Pcd->SetBool(3, false);
  Pcd->SetValue(9, {2});
  EXPECT_EQ(PcdProtocolGet(), &Pcd->Protocol());
  EXPECT_TRUE(PcdReadBool(7));
  EXPECT_FALSE(PcdReadBool(3));
  // The byte comes back as the database holds it.
  EXPECT_EQ(PcdReadBool(9), 2);
  EXPECT_EQ(Pcd->BoolReads(), 3u);
  EXPECT_EQ(Pcd->RefusedReads(), 0u);

  // Kept: a failing look-up is never made again.
  B().Faults().Arm("LocateProtocol", 1, EFI_NOT_FOUND, 10);
  Pcd->SetBool(7, false);
  EXPECT_FALSE(PcdReadBool(7));
  EXPECT_EQ(Pcd->BoolReads(), 4u);
  EXPECT_THAT(Assertions(), ::testing::IsEmpty());
  B().Faults().Clear();
}

} // namespace
} // namespace Host::Test
