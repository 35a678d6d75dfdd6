// The front page: the banner lines, then the labels between which the language, the
// listed form sets, Continue and Reset are placed at run time.
#include "FormBuilder.h"
#include "FrontPageIds.h"
#include "FrontPageStrDefs.h"

namespace {

struct BannerItem {
  EFI_STRING_ID Title;
  UINT16 Line;
  UINT8 Alignment;
};

constexpr BannerItem kBanner[] = {
    {STR_FRONT_PAGE_COMPUTER_MODEL, 1, kBannerAlignLeft},     {STR_FRONT_PAGE_CPU_MODEL, 2, kBannerAlignLeft},
    {STR_FRONT_PAGE_CPU_SPEED, 2, kBannerAlignRight},         {STR_FRONT_PAGE_BIOS_VERSION, 3, kBannerAlignLeft},
    {STR_FRONT_PAGE_MEMORY_SIZE, 3, kBannerAlignRight},       {STR_CUSTOMIZE_BANNER_LINE4_LEFT, 4, kBannerAlignLeft},
    {STR_CUSTOMIZE_BANNER_LINE4_RIGHT, 4, kBannerAlignRight}, {STR_CUSTOMIZE_BANNER_LINE5_LEFT, 5, kBannerAlignLeft},
    {STR_CUSTOMIZE_BANNER_LINE5_RIGHT, 5, kBannerAlignRight},
};

} // namespace

void BuildForms(Host::FormBuilder::FormPackage &Forms)
{
  Forms.FormSet(gFrontPageFormSetGuid, STR_FRONT_PAGE_TITLE, STR_FRONT_PAGE_HELP, {gFrontPageFormSetGuid})
      .DefaultStore(0, EFI_HII_DEFAULT_CLASS_STANDARD)
      .DefaultStore(0, EFI_HII_DEFAULT_CLASS_MANUFACTURING)
      .Form(kFrontPageFormId, STR_FRONT_PAGE_TITLE);
  for (const BannerItem &Item : kBanner) {
    Forms.Banner(Item.Title, Item.Line, Item.Alignment);
  }
  Forms.Label(kFrontPageLabelStart).Label(kFrontPageLabelEnd).End().End();
}
