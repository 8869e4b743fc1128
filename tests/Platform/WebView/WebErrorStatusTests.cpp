/*
 * Checks how Chromium network error numbers and HTTP statuses map to WebErrorStatus values, and
 * pins the numbers and names of a few values. Each network case runs as its own parameterized test
 * and is printed by its error number.
 */
#include <gtest/gtest.h>

#include "Platform/WebView/WebErrorStatus.h"

namespace Mossquill {
namespace {

struct NetCase {
  int NetError;
  WebErrorStatus Expected;
};

// Lets gtest name a failing case by its error number instead of printing the struct's bytes.
void PrintTo(const NetCase& c, std::ostream* os) {
  *os << c.NetError;
}

class NetErrors : public ::testing::TestWithParam<NetCase> {};

TEST_P(NetErrors, MapToTheStatusTheShellTellsApart) {
  // Comparing the ToString names makes a failure print both status names rather than numbers.
  EXPECT_EQ(ToString(WebErrorStatusFromNetError(GetParam().NetError)), ToString(GetParam().Expected));
}

// Several errors share one status: -7 and -118 both give Timeout, -102 and -109 give
// CannotConnect, and -105 and -137 give HostNameNotResolved. Both -6 and 0 are expected as
// Unknown.
INSTANTIATE_TEST_SUITE_P(
    Chromium, NetErrors,
    ::testing::Values(
        NetCase{-3, WebErrorStatus::OperationCanceled}, NetCase{-7, WebErrorStatus::Timeout},
        NetCase{-118, WebErrorStatus::Timeout}, NetCase{-103, WebErrorStatus::ConnectionAborted},
        NetCase{-101, WebErrorStatus::ConnectionReset}, NetCase{-106, WebErrorStatus::Disconnected},
        NetCase{-102, WebErrorStatus::CannotConnect}, NetCase{-109, WebErrorStatus::CannotConnect},
        NetCase{-105, WebErrorStatus::HostNameNotResolved},
        NetCase{-137, WebErrorStatus::HostNameNotResolved},
        NetCase{-200, WebErrorStatus::CertificateCommonNameIsIncorrect},
        NetCase{-201, WebErrorStatus::CertificateExpired},
        NetCase{-202, WebErrorStatus::CertificateIsInvalid},
        NetCase{-206, WebErrorStatus::CertificateRevoked}, NetCase{-310, WebErrorStatus::RedirectFailed},
        NetCase{-324, WebErrorStatus::ServerUnreachable},
        NetCase{-320, WebErrorStatus::ErrorHttpInvalidServerResponse}, NetCase{-6, WebErrorStatus::Unknown},
        NetCase{0, WebErrorStatus::Unknown}));

TEST(WebErrorStatus, HttpStatusesAreUnknownExceptAuthentication) {
  // Only 401 and 407 map to statuses of their own; 404 and 500 give Unknown.
  EXPECT_EQ(WebErrorStatusFromHttpStatus(500), WebErrorStatus::Unknown);
  EXPECT_EQ(WebErrorStatusFromHttpStatus(404), WebErrorStatus::Unknown);
  EXPECT_EQ(WebErrorStatusFromHttpStatus(401), WebErrorStatus::ValidAuthenticationCredentialsRequired);
  EXPECT_EQ(WebErrorStatusFromHttpStatus(407), WebErrorStatus::ValidProxyAuthenticationCredentialsRequired);
}

TEST(WebErrorStatus, NamesAndNumbersOfTheNetworkKinds) {
  // The numeric values are pinned here, so reordering the enum would fail this test.
  EXPECT_EQ(static_cast<int>(WebErrorStatus::Timeout), 7);
  EXPECT_EQ(static_cast<int>(WebErrorStatus::HostNameNotResolved), 13);
  EXPECT_EQ(static_cast<int>(WebErrorStatus::OperationCanceled), 14);
  EXPECT_EQ(ToString(WebErrorStatus::CannotConnect), "CannotConnect");
  EXPECT_EQ(ToString(WebErrorStatus::CertificateIsInvalid), "CertificateIsInvalid");
}

}  // namespace
}  // namespace Mossquill
