#include "ShownNotices.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace Mossquill::Core {
namespace {

using IdList = std::vector<std::string>;

std::string ArrayOf(int first, int count) {
  std::string json = "[";
  for (int i = first; i < first + count; ++i) json += (i > first ? ",\"n" : "\"n") + std::to_string(i) + "\"";
  return json + "]";
}

TEST(ShownNoticesFirstTime, OnlyTheFirstTimeCounts) {
  ShownNotices memory = ShownNotices::Load(std::nullopt);
  EXPECT_TRUE(memory.FirstTime("m1"));
  EXPECT_FALSE(memory.FirstTime("m1"));
  EXPECT_TRUE(memory.FirstTime("M1"));
  EXPECT_TRUE(memory.FirstTime(""));
  EXPECT_FALSE(memory.FirstTime(""));
  EXPECT_EQ(memory.Ids(), (IdList{"m1", "M1", ""}));
}

TEST(ShownNoticesFirstTime, KeepsTheNewest300) {
  ShownNotices memory = ShownNotices::Load(std::nullopt);
  for (int i = 0; i < 301; ++i) ASSERT_TRUE(memory.FirstTime("n" + std::to_string(i)));
  ASSERT_EQ(memory.Ids().size(), 300u);
  EXPECT_EQ(memory.Ids().front(), "n1");
  EXPECT_EQ(memory.Ids().back(), "n300");
  EXPECT_FALSE(memory.FirstTime("n1"));
  EXPECT_TRUE(memory.FirstTime("n0"));
  EXPECT_EQ(memory.Ids().front(), "n2");
}

TEST(ShownNoticesSave, CompactArrayWithHtmlSafeEscapes) {
  ShownNotices memory = ShownNotices::Load(std::nullopt);
  EXPECT_EQ(memory.Save(), "[]");
  memory.FirstTime("m1");
  memory.FirstTime("a<b>&'c\"d\\");
  memory.FirstTime("\u00E9\U0001F600");
  EXPECT_EQ(memory.Save(), R"(["m1","a\u003Cb\u003E\u0026\u0027c\u0022d\\","\u00E9\uD83D\uDE00"])");
}

TEST(ShownNoticesSave, ReloadsToTheSameMemory) {
  ShownNotices memory = ShownNotices::Load(std::nullopt);
  for (const char* id : {"m1", "a<b>&'c\"d\\", "\u00E9\U0001F600", "line\nbreak"}) memory.FirstTime(id);
  ShownNotices again = ShownNotices::Load(memory.Save());
  EXPECT_EQ(again.Ids(), memory.Ids());
  EXPECT_FALSE(again.FirstTime("\u00E9\U0001F600"));
}

struct LoadCase {
  const char* Name;
  friend void PrintTo(const LoadCase& c, std::ostream* os) { *os << c.Name; }
  std::optional<std::string> Text;
  IdList Expected;
};

class ShownNoticesLoad : public testing::TestWithParam<LoadCase> {};

TEST_P(ShownNoticesLoad, ReadsWhatItCan) {
  EXPECT_EQ(ShownNotices::Load(GetParam().Text).Ids(), GetParam().Expected);
}

IdList Range(int first, int count) {
  IdList ids;
  for (int i = first; i < first + count; ++i) ids.push_back("n" + std::to_string(i));
  return ids;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ShownNoticesLoad,
    testing::Values(LoadCase{"Absent", std::nullopt, {}}, LoadCase{"Empty", "", {}},
                    LoadCase{"EmptyArray", "[]", {}},
                    LoadCase{"OnlyStringsKept", R"([1,"a",null,"b",{"c":"d"},["e"],true])", {"a", "b"}},
                    LoadCase{"DuplicatesTakenAsGiven", R"(["a","a"])", {"a", "a"}},
                    LoadCase{"Escapes", R"([" \u003C\uD83D\uDE00 "])", {" <\U0001F600 "}},
                    LoadCase{"Object", R"({"ids":["a"]})", {}}, LoadCase{"String", R"("a")", {}},
                    LoadCase{"Broken", R"(["a",)", {}}, LoadCase{"NotJson", "a,b", {}},
                    LoadCase{"Exactly300", ArrayOf(0, 300), Range(0, 300)},
                    LoadCase{"LastOf400", ArrayOf(0, 400), Range(100, 300)}),
    [](const testing::TestParamInfo<LoadCase>& info) { return info.param.Name; });

}  // namespace
}  // namespace Mossquill::Core
