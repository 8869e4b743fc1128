/*
 * Checks when a WebViewCookie is sent and how it prints. Each CookieCase pairs a cookie built by
 * the Cookie helper with an address. The address is parsed and handed to IsSentTo at the fixed
 * instant now, and the answer is compared with the case's Sent flag. The cases cover host-only and
 * dot-prefixed domains, paths matched on segment bounds, the secure flag, expiry and the scheme.
 */
#include <gtest/gtest.h>

#include "Platform/WebView/WebViewCookie.h"

namespace Mossquill {
namespace {

// The clock every case is judged at, in Unix milliseconds like ExpiresUnixMs. The Expired,
// ExpiresNow and NotYetExpired cases at now - 1, now and now + 1 pin that a cookie stops being
// sent from its expiry instant on.
constexpr std::int64_t now = 1'700'000'000'000;

struct CookieCase {
  const char* Name;
  WebViewCookie Cookie;
  const char* Address;
  bool Sent;
};

// Lets the test framework name a failing case by its Name instead of dumping the struct's bytes.
void PrintTo(const CookieCase& c, std::ostream* os) {
  *os << c.Name;
}

class CookieMatching : public ::testing::TestWithParam<CookieCase> {};

TEST_P(CookieMatching, SentOnlyWhereABrowserWouldSendIt) {
  const auto uri = Core::Uri::TryParse(GetParam().Address);
  ASSERT_TRUE(uri);
  EXPECT_EQ(GetParam().Cookie.IsSentTo(*uri, now), GetParam().Sent) << GetParam().Cookie.ToString();
}

// The defaults make a host-only, non-secure session cookie a=1 on path /, so most cases only give
// the domain.
WebViewCookie Cookie(std::string domain, std::string path = "/", bool secure = false,
                     std::optional<std::int64_t> expires = std::nullopt) {
  WebViewCookie c;
  c.Name = "a";
  c.Value = "1";
  c.Domain = std::move(domain);
  c.Path = std::move(path);
  c.IsSecure = secure;
  c.ExpiresUnixMs = expires;
  return c;
}

// The last argument turns each case's Name into its test name, so the names must stay unique and
// be valid identifier text.
INSTANTIATE_TEST_SUITE_P(
    Rules, CookieMatching,
    ::testing::Values(
        CookieCase{"HostOnly", Cookie("app.mossquill.example"), "https://app.mossquill.example/inbox", true},
        CookieCase{"HostOnlyIgnoresCase", Cookie("app.mossquill.example"), "https://APP.Mossquill.example/",
                   true},
        CookieCase{"HostOnlyNotSubdomain", Cookie("mossquill.example"), "https://app.mossquill.example/",
                   false},
        CookieCase{"DomainToSubdomain", Cookie(".mossquill.example"), "https://app.mossquill.example/", true},
        CookieCase{"DomainToItself", Cookie(".mossquill.example"), "https://mossquill.example/", true},
        CookieCase{"DomainNotSuffixOfWord", Cookie(".mossquill.example"), "https://evilmossquill.example/",
                   false},
        CookieCase{"OtherHost", Cookie("localhost"), "http://127.0.0.1:8080/", false},
        CookieCase{"PortIgnored", Cookie("127.0.0.1"), "http://127.0.0.1:8080/inbox", true},
        CookieCase{"PathPrefix", Cookie("h.example", "/api"), "https://h.example/api/x", true},
        CookieCase{"PathExact", Cookie("h.example", "/api"), "https://h.example/api", true},
        CookieCase{"PathNotPrefixOfSegment", Cookie("h.example", "/api"), "https://h.example/apix", false},
        CookieCase{"PathWithSlash", Cookie("h.example", "/api/"), "https://h.example/api/x", true},
        CookieCase{"PathOther", Cookie("h.example", "/api"), "https://h.example/", false},
        CookieCase{"SecureOverHttps", Cookie("h.example", "/", true), "https://h.example/", true},
        CookieCase{"SecureNotOverHttp", Cookie("h.example", "/", true), "http://h.example/", false},
        CookieCase{"Expired", Cookie("h.example", "/", false, now - 1), "https://h.example/", false},
        CookieCase{"ExpiresNow", Cookie("h.example", "/", false, now), "https://h.example/", false},
        CookieCase{"NotYetExpired", Cookie("h.example", "/", false, now + 1), "https://h.example/", true},
        CookieCase{"NotForOtherSchemes", Cookie("h.example"), "ftp://h.example/", false}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST(WebViewCookie, ValueIsHiddenInText) {
  EXPECT_EQ(Cookie("h.example").ToString(),
            "WebViewCookie { Name = a, Value = ***, Domain = h.example, Path = /, ExpiresUnixMs = none, "
            "IsHttpOnly = false, IsSecure = false }");
}

}  // namespace
}  // namespace Mossquill
