#pragma once

#include <string>

namespace Mossquill {

// Why a navigation failed, in the kinds and numbering the web shell tells apart.
enum class WebErrorStatus {
  Unknown = 0,
  CertificateCommonNameIsIncorrect = 1,
  CertificateExpired = 2,
  ClientCertificateContainsErrors = 3,
  CertificateRevoked = 4,
  CertificateIsInvalid = 5,
  ServerUnreachable = 6,
  Timeout = 7,
  ErrorHttpInvalidServerResponse = 8,
  ConnectionAborted = 9,
  ConnectionReset = 10,
  Disconnected = 11,
  CannotConnect = 12,
  HostNameNotResolved = 13,
  OperationCanceled = 14,
  RedirectFailed = 15,
  UnexpectedError = 16,
  ValidAuthenticationCredentialsRequired = 17,
  ValidProxyAuthenticationCredentialsRequired = 18,
};

// The member's name, as in "HostNameNotResolved".
std::string ToString(WebErrorStatus status);

// Chromium's network error number (negative, as in -105 for a name that did not resolve).
WebErrorStatus WebErrorStatusFromNetError(int netError);
// An HTTP answer with a status of 400 or more.
WebErrorStatus WebErrorStatusFromHttpStatus(int httpStatus);

}  // namespace Mossquill
