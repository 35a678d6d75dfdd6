// An image built with the entry glue runs the base libraries' constructors in their
// fixed order, then its own, then its entry, then (an application) its destructors;
// each constructor's status is asserted.
#include "FirmwareTest.h"
#include "HiiConfigRouting.h"
#include "HiiDatabase.h"
#include "Images.h"

#include <fstream>
#include <iterator>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

namespace Host::Test {
namespace {

// Loads test images from disk, starts them on the simulated board and reads back from the serial
// log the order in which their routines ran. The parameterized test compares the whole log for two
// images; the other makes a constructor fail through a UEFI variable and checks where the
// assertion appears. The GUID is the vendor name of that variable.
constexpr EFI_GUID kConstructorOrderVendor = {
    0x2F6D8A31, 0x4B5C, 0x4D6E, {0x9F, 0x70, 0x81, 0x92, 0xA3, 0xB4, 0xC5, 0xD6}};

class ConstructorOrderTest : public FirmwareTest {
protected:
  ConstructorOrderTest() : Database_(B()), Routing_(B()) {}

  // Loads and starts the image; its status.
  EFI_STATUS RunImage(const std::string &Name = "ConstructorOrder")
  {
    std::ifstream In(std::string(TESSEL_IMAGE_DIR) + "/" + Name + ".efi", std::ios::binary);
    std::vector<char> File((std::istreambuf_iterator<char>(In)), std::istreambuf_iterator<char>());
    EXPECT_FALSE(File.empty()) << "the image is built";
    EFI_HANDLE Image = nullptr;
    EFI_STATUS Status = Bs()->LoadImage(FALSE, B().Images().BoardImage(), nullptr, File.data(), File.size(), &Image);
    // A failed load leaves nothing to start, so its status stands for the run.
    if (EFI_ERROR(Status)) {
      return Status;
    }
    return Bs()->StartImage(Image, nullptr, nullptr);
  }

  // The lines of the serial log, without their line ends, empty lines dropped.
  std::vector<std::string> LogLines()
  {
    std::vector<std::string> Lines;
    std::istringstream Log(SerialLog());
    for (std::string Line; std::getline(Log, Line);) {
      if (!Line.empty() && Line.back() == '\r') {
        Line.pop_back();
      }
      if (!Line.empty()) {
        Lines.push_back(Line);
      }
    }
    return Lines;
  }

  // Declared before Routing_, and both are built before an image starts, since its first
  // constructor logs whether gHiiDbProtocol is set.
  HiiDatabase Database_;
  HiiConfigRouting Routing_;
};

struct OrderCase {
  const char *Image;
  std::vector<std::string> LibraryConstructors;
};

// GoogleTest finds this by argument-dependent lookup and prints the image name instead of the raw
// bytes.
void PrintTo(const OrderCase &Case, std::ostream *Out)
{
  *Out << Case.Image;
}

// The two expected lists differ only in the order of HiiServicesSetup and UefiLibSetup.
const OrderCase kOrderCases[] = {
    {"ConstructorOrder",
     {"DebugLibSetup", "BootServicesTableSetup", "RuntimeServicesTableSetup", "HiiServicesSetup", "UefiLibSetup",
      "DxeServicesTableSetup", "HobListSetup"}},
    {"ConstructorOrderUefiLibFirst",
     {"DebugLibSetup", "BootServicesTableSetup", "RuntimeServicesTableSetup", "UefiLibSetup", "HiiServicesSetup",
      "DxeServicesTableSetup", "HobListSetup"}},
};

class ConstructorOrderImageTest : public ConstructorOrderTest, public ::testing::WithParamInterface<OrderCase> {};

TEST_P(ConstructorOrderImageTest, LibraryConstructorsThenImageConstructorsThenEntryThenDestructors)
{
  const OrderCase &Case = GetParam();
  ASSERT_EQ(RunImage(Case.Image), EFI_SUCCESS);
  // The first constructor's line shows that the library globals were already set when it ran.
  std::vector<std::string> Expected = {
      "constructor ConstructorOrderFirst: gBS set gRT set gHiiDbProtocol set gDS set hob list set",
      "constructor ConstructorOrderSecond"};
  // The listed lines come after both constructor lines and name the library routines before the
  // image's own.
  for (const std::string &Name : Case.LibraryConstructors) {
    Expected.push_back("listed " + Name);
  }
  Expected.push_back("listed ConstructorOrderFirst");
  Expected.push_back("listed ConstructorOrderSecond");
  Expected.push_back("entry ConstructorOrderMain");
  Expected.push_back("destructor ConstructorOrderLast");
  EXPECT_EQ(LogLines(), Expected);
  // A failed assertion would count as a breakpoint, as the failing-constructor test shows with its
  // count of 1.
  EXPECT_EQ(Breakpoints(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Images, ConstructorOrderImageTest, ::testing::ValuesIn(kOrderCases),
                         [](const auto &Info) { return std::string(Info.param.Image); });

TEST_F(ConstructorOrderTest, FailedConstructorIsAssertedAndTheRestStillRuns)
{
  const EFI_STATUS Failure = EFI_ABORTED;
  // Hands the status to the image, whose second constructor is expected to return it.
  ASSERT_EQ(Rt()->SetVariable(u"ConstructorOrderStatus", &kConstructorOrderVendor, EFI_VARIABLE_BOOTSERVICE_ACCESS,
                              sizeof(Failure), (VOID *)&Failure),
            EFI_SUCCESS);
  ASSERT_EQ(RunImage(), EFI_SUCCESS);
  const std::vector<std::string> Lines = LogLines();
  auto Index = [&Lines](const std::string &Prefix) {
    for (size_t I = 0; I < Lines.size(); I++) {
      if (Lines[I].rfind(Prefix, 0) == 0) {
        return I;
      }
    }
    // An absent line yields the line count, which the chain of comparisons below turns into a
    // failure: each index must lie before the next, and the last before the end.
    return Lines.size();
  };
  const size_t Failed = Index("constructor ConstructorOrderSecond");
  const size_t Report = Index("ASSERT_RETURN_ERROR (Status = Aborted)");
  const size_t Assertion = Index("ASSERT [ConstructorOrder] TesselPkg/Library/ImageEntryLib/ImageEntryLib.cpp(");
  const size_t Entry = Index("entry ConstructorOrderMain");
  const size_t Destructor = Index("destructor ConstructorOrderLast");
  ASSERT_LT(Destructor, Lines.size()) << SerialLog();
  EXPECT_LT(Failed, Report);
  // The status line and the assertion come as a pair with nothing between them.
  EXPECT_EQ(Assertion, Report + 1);
  EXPECT_THAT(Lines[Assertion], ::testing::EndsWith("): !RETURN_ERROR (Status)"));
  EXPECT_LT(Assertion, Entry);
  EXPECT_LT(Entry, Destructor);
  EXPECT_EQ(Breakpoints(), 1u);
}

} // namespace
} // namespace Host::Test
