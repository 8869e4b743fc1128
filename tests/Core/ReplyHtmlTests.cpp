#include "ReplyHtml.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace Mossquill::Core {
namespace {

struct ComposeCase {
  const char* Name;
  friend void PrintTo(const ComposeCase& c, std::ostream* os) { *os << c.Name; }
  std::string Text;
  std::optional<std::string> Draft;
  std::string Expected;
};

class ReplyHtmlCompose : public testing::TestWithParam<ComposeCase> {};

TEST_P(ReplyHtmlCompose, ParagraphsBeforeTheDraft) {
  EXPECT_EQ(ReplyHtml::Compose(GetParam().Text, GetParam().Draft), GetParam().Expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ReplyHtmlCompose,
    testing::Values(
        ComposeCase{"ThreeLines", "Thanks!\r\n\r\nSee 1 < 2 > 0", "<div>quoted</div>",
                    "<p>Thanks!</p><p><br></p><p>See 1 &lt; 2 &gt; 0</p><div>quoted</div>"},
        ComposeCase{"OneLineNoDraft", "Sure", std::nullopt, "<p>Sure</p>"},
        ComposeCase{"EmptyText", "", "<p>x</p>", "<p><br></p><p>x</p>"},
        ComposeCase{"LineFeeds", "a\nb\n", std::nullopt, "<p>a</p><p>b</p><p><br></p>"},
        ComposeCase{"LoneCarriageReturnStays", "a\rb\r\r\nc", std::nullopt, "<p>a\rb\r</p><p>c</p>"},
        ComposeCase{"EscapedOnce", "&lt; & \"q\" 'a'", std::nullopt,
                    "<p>&amp;lt; &amp; &quot;q&quot; 'a'</p>"},
        ComposeCase{"MarkupStaysText", "<script>alert(1)</script><img src=x onerror=\"y\">", std::nullopt,
                    "<p>&lt;script&gt;alert(1)&lt;/script&gt;&lt;img src=x onerror=&quot;y&quot;&gt;</p>"},
        ComposeCase{"NonAsciiKept", "Gr\u00FC\u00DFe \U0001F600", std::nullopt,
                    "<p>Gr\u00FC\u00DFe \U0001F600</p>"},
        ComposeCase{"InvalidBytesReplaced",
                    "a\xC0\xBC"
                    "b\xED\xA0\x80",
                    std::nullopt, "<p>a\uFFFD\uFFFDb\uFFFD\uFFFD\uFFFD</p>"}),
    [](const testing::TestParamInfo<ComposeCase>& info) { return info.param.Name; });

}  // namespace
}  // namespace Mossquill::Core
