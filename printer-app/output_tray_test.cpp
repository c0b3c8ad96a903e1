// printer-output-tray values as each bin delivers, whatever PAPPL's one
// flag said.
#include "output_tray.h"

#include <gtest/gtest.h>

namespace pagecolor_app {
namespace {

constexpr char kHead[] = "type=unRemovableBin;maxcapacity=-2;remaining=-2;status=0;";

TEST(OutputTray, EachBinReportsItsOwnDelivery) {
  struct Case {
    std::string given, expected;
  };
  const std::string up = "name=face-up;stackingorder=lastToFirst;pagedelivery=faceUp;";
  const std::string down = "name=face-down;stackingorder=firstToLast;pagedelivery=faceDown;";
  const Case cases[] = {
      // PAPPL's values with output_face_up false, and with it true.
      {kHead + std::string("name=face-up;stackingorder=firstToLast;pagedelivery=faceDown;"), kHead + up},
      {kHead + std::string("name=face-down;stackingorder=lastToFirst;pagedelivery=faceUp;"), kHead + down},
      {kHead + up, kHead + up},
      {kHead + down, kHead + down},
      // Fields missing, the last without its semicolon, the name last.
      {kHead + std::string("name=face-up"), kHead + std::string("name=face-up;stackingorder=lastToFirst;pagedelivery=faceUp;")},
      {"pagedelivery=faceDown;stackingorder=firstToLast;name=face-up;",
       "pagedelivery=faceUp;stackingorder=lastToFirst;name=face-up;"},
      // Other bins and values without a name are left alone; a name that
      // only starts like a bin's is another bin.
      {kHead + std::string("name=stacker-1;stackingorder=firstToLast;pagedelivery=faceDown;"),
       kHead + std::string("name=stacker-1;stackingorder=firstToLast;pagedelivery=faceDown;")},
      {"name=face-up-2;pagedelivery=faceDown;", "name=face-up-2;pagedelivery=faceDown;"},
      {"type=unRemovableBin;pagedelivery=faceDown;", "type=unRemovableBin;pagedelivery=faceDown;"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(OutputTrayValue(c.given), c.expected) << c.given;
}

}  // namespace
}  // namespace pagecolor_app
