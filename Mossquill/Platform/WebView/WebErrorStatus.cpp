#include "Platform/WebView/WebErrorStatus.h"

namespace Mossquill {

std::string ToString(WebErrorStatus status) {
  switch (status) {
    case WebErrorStatus::Unknown:
      return "Unknown";
    case WebErrorStatus::CertificateCommonNameIsIncorrect:
      return "CertificateCommonNameIsIncorrect";
    case WebErrorStatus::CertificateExpired:
      return "CertificateExpired";
    case WebErrorStatus::ClientCertificateContainsErrors:
      return "ClientCertificateContainsErrors";
    case WebErrorStatus::CertificateRevoked:
      return "CertificateRevoked";
    case WebErrorStatus::CertificateIsInvalid:
      return "CertificateIsInvalid";
    case WebErrorStatus::ServerUnreachable:
      return "ServerUnreachable";
    case WebErrorStatus::Timeout:
      return "Timeout";
    case WebErrorStatus::ErrorHttpInvalidServerResponse:
      return "ErrorHttpInvalidServerResponse";
    case WebErrorStatus::ConnectionAborted:
      return "ConnectionAborted";
    case WebErrorStatus::ConnectionReset:
      return "ConnectionReset";
    case WebErrorStatus::Disconnected:
      return "Disconnected";
    case WebErrorStatus::CannotConnect:
      return "CannotConnect";
    case WebErrorStatus::HostNameNotResolved:
      return "HostNameNotResolved";
    case WebErrorStatus::OperationCanceled:
      return "OperationCanceled";
    case WebErrorStatus::RedirectFailed:
      return "RedirectFailed";
    case WebErrorStatus::UnexpectedError:
      return "UnexpectedError";
    case WebErrorStatus::ValidAuthenticationCredentialsRequired:
      return "ValidAuthenticationCredentialsRequired";
    case WebErrorStatus::ValidProxyAuthenticationCredentialsRequired:
      return "ValidProxyAuthenticationCredentialsRequired";
  }
  return "Unknown";
}

WebErrorStatus WebErrorStatusFromNetError(int netError) {
  switch (netError) {
    case -3:  // ERR_ABORTED: the navigation was stopped or replaced
      return WebErrorStatus::OperationCanceled;
    case -7:    // ERR_TIMED_OUT
    case -118:  // ERR_CONNECTION_TIMED_OUT
      return WebErrorStatus::Timeout;
    case -100:  // ERR_CONNECTION_CLOSED
    case -103:  // ERR_CONNECTION_ABORTED
      return WebErrorStatus::ConnectionAborted;
    case -101:  // ERR_CONNECTION_RESET
      return WebErrorStatus::ConnectionReset;
    case -21:   // ERR_NETWORK_CHANGED
    case -106:  // ERR_INTERNET_DISCONNECTED
      return WebErrorStatus::Disconnected;
    case -102:  // ERR_CONNECTION_REFUSED
    case -104:  // ERR_CONNECTION_FAILED
    case -108:  // ERR_ADDRESS_INVALID
    case -109:  // ERR_ADDRESS_UNREACHABLE
    case -111:  // ERR_TUNNEL_CONNECTION_FAILED
    case -130:  // ERR_PROXY_CONNECTION_FAILED
      return WebErrorStatus::CannotConnect;
    case -105:  // ERR_NAME_NOT_RESOLVED
    case -137:  // ERR_NAME_RESOLUTION_FAILED
      return WebErrorStatus::HostNameNotResolved;
    case -324:  // ERR_EMPTY_RESPONSE
      return WebErrorStatus::ServerUnreachable;
    case -320:  // ERR_INVALID_RESPONSE
    case -370:  // ERR_INVALID_HTTP_RESPONSE
      return WebErrorStatus::ErrorHttpInvalidServerResponse;
    case -303:  // ERR_INVALID_REDIRECT
    case -310:  // ERR_TOO_MANY_REDIRECTS
    case -311:  // ERR_UNSAFE_REDIRECT
      return WebErrorStatus::RedirectFailed;
    case -9:  // ERR_UNEXPECTED
      return WebErrorStatus::UnexpectedError;
    case -110:  // ERR_SSL_CLIENT_AUTH_CERT_NEEDED
    case -117:  // ERR_BAD_SSL_CLIENT_AUTH_CERT
      return WebErrorStatus::ClientCertificateContainsErrors;
    case -200:  // ERR_CERT_COMMON_NAME_INVALID
      return WebErrorStatus::CertificateCommonNameIsIncorrect;
    case -201:  // ERR_CERT_DATE_INVALID
      return WebErrorStatus::CertificateExpired;
    case -206:  // ERR_CERT_REVOKED
      return WebErrorStatus::CertificateRevoked;
    case -127:  // ERR_PROXY_AUTH_UNSUPPORTED
    case -407:  // ERR_PROXY_AUTH_REQUESTED_WITH_NO_CONNECTION
      return WebErrorStatus::ValidProxyAuthenticationCredentialsRequired;
    default:
      break;
  }
  if (netError <= -200 && netError > -300)
    return WebErrorStatus::CertificateIsInvalid;  // the other certificate errors
  return WebErrorStatus::Unknown;
}

WebErrorStatus WebErrorStatusFromHttpStatus(int httpStatus) {
  if (httpStatus == 401) return WebErrorStatus::ValidAuthenticationCredentialsRequired;
  if (httpStatus == 407) return WebErrorStatus::ValidProxyAuthenticationCredentialsRequired;
  return WebErrorStatus::Unknown;
}

}  // namespace Mossquill
