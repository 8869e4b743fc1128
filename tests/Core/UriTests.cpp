#include "Uri.h"

#include <gtest/gtest.h>

using namespace Mossquill::Core;

TEST(UriTests, ReadsTheParts) {
  struct Case {
    std::string Text, Scheme, UserInfo, Host;
    int Port;
    bool IsDefaultPort;
    std::string Path, Query, Fragment, Canonical;
  };
  const Case cases[] = {
      {"https://app.mossquill.example/inbox?x=1#top", "https", "", "app.mossquill.example", 443, true,
       "/inbox", "?x=1", "#top", "https://app.mossquill.example/inbox?x=1#top"},
      {"HTTPS://A.Example:443", "https", "", "a.example", 443, true, "/", "", "", "https://a.example/"},
      {"http://a.example:8080/", "http", "", "a.example", 8080, false, "/", "", "", "http://a.example:8080/"},
      {"http://a.example:/x", "http", "", "a.example", 80, true, "/x", "", "", "http://a.example/x"},
      {"http://a.example:0080/x", "http", "", "a.example", 80, true, "/x", "", "", "http://a.example/x"},
      {"https://a.example:80/", "https", "", "a.example", 80, false, "/", "", "", "https://a.example:80/"},
      {"wss://live.example/socket", "wss", "", "live.example", 443, true, "/socket", "", "",
       "wss://live.example/socket"},
      {"ws://live.example:65535", "ws", "", "live.example", 65535, false, "/", "", "",
       "ws://live.example:65535/"},
      {"ftp://u:p@files.example/a", "ftp", "u:p", "files.example", 21, true, "/a", "", "",
       "ftp://u:p@files.example/a"},
      {"http://192.168.0.1:81/", "http", "", "192.168.0.1", 81, false, "/", "", "", "http://192.168.0.1:81/"},
      {"http://[::1]/", "http", "", "[::1]", 80, true, "/", "", "", "http://[::1]/"},
      {"http://[2001:DB8::A]:8443/p", "http", "", "[2001:db8::a]", 8443, false, "/p", "", "",
       "http://[2001:db8::a]:8443/p"},
      {"http://[::ffff:192.0.2.1]", "http", "", "[::ffff:192.0.2.1]", 80, true, "/", "", "",
       "http://[::ffff:192.0.2.1]/"},
      {"custom+x.y-z://Host:9/p", "custom+x.y-z", "", "host", 9, false, "/p", "", "",
       "custom+x.y-z://host:9/p"},
      {"file:///tmp/a", "file", "", "", -1, true, "/tmp/a", "", "", "file:///tmp/a"},
      {"mailto:Someone@Example.com", "mailto", "", "", -1, true, "Someone@Example.com", "", "",
       "mailto:Someone@Example.com"},
      {"about:blank", "about", "", "", -1, true, "blank", "", "", "about:blank"},
      {"data:text/plain;base64,SGk=", "data", "", "", -1, true, "text/plain;base64,SGk=", "", "",
       "data:text/plain;base64,SGk="},
      {"javascript:alert(1)", "javascript", "", "", -1, true, "alert(1)", "", "", "javascript:alert(1)"},
      {"tel:+1-555-0100", "tel", "", "", -1, true, "+1-555-0100", "", "", "tel:+1-555-0100"},
      {"mossquill:auth?code=x#y", "mossquill", "", "", -1, true, "auth", "?code=x", "#y",
       "mossquill:auth?code=x#y"},
      {"https://a.example?q", "https", "", "a.example", 443, true, "/", "?q", "", "https://a.example/?q"},
      {"https://a.example#f", "https", "", "a.example", 443, true, "/", "", "#f", "https://a.example/#f"},
      {"https://a.example/?", "https", "", "a.example", 443, true, "/", "?", "", "https://a.example/?"},
  };
  for (const auto& c : cases) {
    const auto uri = Uri::TryParse(c.Text);
    ASSERT_TRUE(uri) << c.Text;
    EXPECT_EQ(uri->Scheme, c.Scheme) << c.Text;
    EXPECT_EQ(uri->UserInfo, c.UserInfo) << c.Text;
    EXPECT_EQ(uri->Host, c.Host) << c.Text;
    EXPECT_EQ(uri->Port, c.Port) << c.Text;
    EXPECT_EQ(uri->IsDefaultPort, c.IsDefaultPort) << c.Text;
    EXPECT_EQ(uri->AbsolutePath, c.Path) << c.Text;
    EXPECT_EQ(uri->Query, c.Query) << c.Text;
    EXPECT_EQ(uri->Fragment, c.Fragment) << c.Text;
    EXPECT_EQ(uri->Original, c.Text);
    EXPECT_EQ(uri->ToString(), c.Canonical) << c.Text;
    EXPECT_EQ(uri->HasAuthority(), c.Canonical.find("://") != std::string::npos) << c.Text;
  }
}

TEST(UriTests, RejectsWhatIsNoAbsoluteUri) {
  const char* cases[] = {
      "",
      "/live",
      "//x/y",
      "a.b",
      "?x",
      ":x",
      "1http://a.example/",
      "ht tp://a.example/",
      "ht_tp://a.example/",
      "C:\\Windows\\x",
      "C:/Windows/x",
      "c:\\",
      "https://a.example/a b",
      " https://a.example/",
      "https://a.example/\n",
      "https://a.example/\t",
      "https://a.example/\x7F",
      "https://a\x01.example/",
      "https://a example/",
      "https://a.example:8o/",
      "https://a.example:-1/",
      "https://a.example:65536/",
      "https://a.example:99999999999999999999/",
      "https://a.example:80:81/",
      "https://",
      "https:///path",
      "https://:443/",
      "https://user@/",
      "https:a.example",
      "http:/a.example/x",
      "ws:",
      "ftp://",
      "https://a<b.example/",
      "https://a%2eb.example/",
      "https://\xC3\xA9.example/",
      "https://a.example\\@b.example/",
      "https://a.example\\b/",
      "http://[::1/",
      "http://[::1]x/",
      "http://[::1]:x/",
      "http://[1:2:3:4:5:6:7:8:9]/",
      "http://[1:2:3:4:5:6:7]/",
      "http://[1::2::3]/",
      "http://[:1]/",
      "http://[12345::1]/",
      "http://[::1.2.3.256]/",
      "http://[::g]/",
      "http://[v1.x]/",
      "http://[fe80::1%25eth0]/",
      "http://a[b]/",
  };
  for (const char* text : cases)
    EXPECT_FALSE(Uri::TryParse(text)) << testing::PrintToString(std::string(text));
}

TEST(UriTests, SingleLetterSchemeIsKeptWhenNoDrivePathFollows) {
  const auto uri = Uri::TryParse("x:y");
  ASSERT_TRUE(uri);
  EXPECT_EQ(uri->Scheme, "x");
  EXPECT_EQ(uri->AbsolutePath, "y");
}

TEST(UriTests, EscapesWhatTheUriSetLacks) {
  const std::pair<std::string, std::string> cases[] = {
      {"https://a.example/%7euser/%2F", "https://a.example/%7Euser/%2F"},  // existing escapes kept
      {"https://a.example/50%", "https://a.example/50%25"},                // lone percent
      {"https://a.example/%zz%4", "https://a.example/%25zz%254"},
      {"https://a.example/caf\xC3\xA9", "https://a.example/caf%C3%A9"},
      {"https://a.example/a\"b<c>d[e]{f}|g^h`i\\j",
       "https://a.example/a%22b%3Cc%3Ed%5Be%5D%7Bf%7D%7Cg%5Eh%60i%5Cj"},
      {"https://a.example/!$&'()*+,;=:@~-._", "https://a.example/!$&'()*+,;=:@~-._"},
      {"https://a.example/p?q=a/b?c&d=\xC3\xA9[]", "https://a.example/p?q=a/b?c&d=%C3%A9%5B%5D"},
      {"https://a.example/p#a#b/c?d", "https://a.example/p#a%23b/c?d"},
      {"https://us%65r:p%3Ass@a.example/", "https://us%65r:p%3Ass@a.example/"},
      {"https://a@b@a.example/", "https://a%40b@a.example/"},
      {"mailto:a%20b<c>", "mailto:a%20b%3Cc%3E"},
  };
  for (const auto& [text, canonical] : cases) {
    const auto uri = Uri::TryParse(text);
    ASSERT_TRUE(uri) << text;
    EXPECT_EQ(uri->ToString(), canonical) << text;
    const auto again = Uri::TryParse(uri->ToString());
    ASSERT_TRUE(again) << canonical;
    EXPECT_EQ(again->ToString(), canonical);
  }
}

TEST(UriTests, RemovesDotSegmentsFromHierarchicalPaths) {
  const std::pair<std::string, std::string> cases[] = {
      {"https://a.example/a/./b/../c", "/a/c"},
      {"https://a.example/../../x", "/x"},
      {"https://a.example/a/b/..", "/a/"},
      {"https://a.example/a/b/.", "/a/b/"},
      {"https://a.example/.", "/"},
      {"https://a.example/a/..b/.c", "/a/..b/.c"},
      {"https://a.example/a//../b", "/a/b"},
      {"https://a.example/%2E%2E/x", "/%2E%2E/x"},  // escaped dots are data
      {"https://a.example/a/../?x=../y", "/"},
  };
  for (const auto& [text, path] : cases) {
    const auto uri = Uri::TryParse(text);
    ASSERT_TRUE(uri) << text;
    EXPECT_EQ(uri->AbsolutePath, path) << text;
  }
  EXPECT_EQ(Uri::TryParse("https://a.example/a/../?x=../y")->Query, "?x=../y");
  EXPECT_EQ(Uri::TryParse("urn:a/../b")->AbsolutePath, "a/../b");  // opaque paths stay as written
}

TEST(UriTests, EqualityIsByCanonicalText) {
  EXPECT_EQ(*Uri::TryParse("HTTPS://App.Mossquill.Example:443/x/./y"),
            *Uri::TryParse("https://app.mossquill.example/x/y"));
  EXPECT_FALSE(*Uri::TryParse("https://a.example/x") == *Uri::TryParse("https://a.example/X"));
  EXPECT_FALSE(*Uri::TryParse("https://a.example/") == *Uri::TryParse("https://a.example:8443/"));
}

TEST(UriTests, DefaultPorts) {
  const std::pair<std::string, int> cases[] = {{"http", 80},   {"https", 443}, {"ws", 80},
                                               {"wss", 443},   {"ftp", 21},    {"HTTPS", 443},
                                               {"mailto", -1}, {"", -1},       {"gopher", -1}};
  for (const auto& [scheme, port] : cases) EXPECT_EQ(Uri::DefaultPort(scheme), port) << scheme;
}
