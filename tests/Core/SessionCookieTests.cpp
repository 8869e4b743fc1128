#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "SessionCookie.h"

namespace Mossquill::Core {
namespace {

TEST(SessionCookie, PicksTheSessionToken) {
  struct Case {
    std::optional<std::string> Header;
    std::optional<std::string> Token;
  };
  for (const Case& c : {
           Case{"a=1; __Host-session_token=abc=; b=2", "abc="},
           Case{"session_token=; x_session_token=v", "v"},
           Case{"session_token=v", "v"},
           Case{"Session_Token=v", std::nullopt},
           Case{"=v", std::nullopt},
           Case{"=v; session_token=w", "w"},
           Case{"a_session_token =x", std::nullopt},
           Case{"  a_session_token=x  ;", "x"},
           Case{"a_session_token= x", " x"},  // the piece is trimmed, not the value inside it
           Case{"session_token", std::nullopt},
           Case{"session_tokens=v", std::nullopt},
           Case{"a=1;b_session_token=first;c_session_token=second", "first"},
           Case{"\tb=1;\xC2\xA0"
                "a_session_token=x\n",
                "x"},  // Unicode white space around pieces
           Case{";;", std::nullopt},
           Case{"", std::nullopt},
           Case{std::nullopt, std::nullopt},
       }) {
    EXPECT_EQ(SessionCookie::From(c.Header), c.Token) << c.Header.value_or("(none)");
  }
}

}  // namespace
}  // namespace Mossquill::Core
