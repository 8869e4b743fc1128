#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "Text.h"
#include "UserAgent.h"

namespace Mossquill::Core {
namespace {

TEST(UserAgent, WritesTheFullText) {
  EXPECT_EQ(UserAgent::For("140.0.3485.54", "1.4"),
            "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
            "Chrome/140.0.0.0 Safari/537.36 Edg/140.0.0.0 MossquillWindows/1.4");
}

TEST(UserAgent, TakesTheMajorVersionOrFallsBack) {
  struct Case {
    std::optional<std::string> Runtime;
    std::string Major;
  };
  for (const Case& c : {Case{"141.0.1.2 beta", "141"}, Case{"141 beta", "141"}, Case{"0142.1", "0142"},
                        Case{"beta 141", "140"}, Case{"", "140"}, Case{std::nullopt, "140"},
                        Case{".141", "140"}, Case{" 141", "140"}, Case{"141a.0", "140"},
                        Case{"-141.0", "140"}, Case{"\xD9\xA1\xD9\xA4\xD9\xA1.0", "140"}}) {
    const std::string text = UserAgent::For(c.Runtime, "1.4");
    EXPECT_TRUE(Text::EndsWith(
        text, " Chrome/" + c.Major + ".0.0.0 Safari/537.36 Edg/" + c.Major + ".0.0.0 MossquillWindows/1.4"))
        << c.Runtime.value_or("(none)") << ": " << text;
  }
}

TEST(UserAgent, EndsWithTheProductTokenWithoutAVersion) {
  EXPECT_TRUE(Text::EndsWith(UserAgent::For("141.0", std::nullopt), " MossquillWindows/"));
}

}  // namespace
}  // namespace Mossquill::Core
