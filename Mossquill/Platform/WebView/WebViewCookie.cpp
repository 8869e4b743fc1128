#include "Platform/WebView/WebViewCookie.h"

#include <algorithm>
#include <cctype>

namespace Mossquill {

namespace {

std::string Lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

bool DomainMatches(const std::string& cookieDomain, const std::string& host) {
  const std::string domain = Lower(cookieDomain);
  if (domain.empty()) return false;
  if (domain.front() != '.') return domain == host;
  const std::string bare = domain.substr(1);
  if (host == bare) return true;
  return host.size() > domain.size() && host.compare(host.size() - domain.size(), domain.size(), domain) == 0;
}

bool PathMatches(const std::string& cookiePath, const std::string& requestPath) {
  if (cookiePath.empty() || cookiePath == requestPath) return true;
  if (!requestPath.starts_with(cookiePath)) return false;
  return cookiePath.back() == '/' || requestPath[cookiePath.size()] == '/';
}

}  // namespace

bool WebViewCookie::IsSentTo(const Core::Uri& uri, std::int64_t nowUnixMs) const {
  const bool secureScheme = uri.Scheme == "https" || uri.Scheme == "wss";
  if (!secureScheme && uri.Scheme != "http" && uri.Scheme != "ws") return false;
  if (IsSecure && !secureScheme) return false;
  if (ExpiresUnixMs && *ExpiresUnixMs <= nowUnixMs) return false;
  return DomainMatches(Domain, Lower(uri.Host)) &&
         PathMatches(Path, uri.AbsolutePath.empty() ? "/" : uri.AbsolutePath);
}

std::string WebViewCookie::ToString() const {
  return "WebViewCookie { Name = " + Name + ", Value = ***, Domain = " + Domain + ", Path = " + Path +
         ", ExpiresUnixMs = " + (ExpiresUnixMs ? std::to_string(*ExpiresUnixMs) : std::string("none")) +
         ", IsHttpOnly = " + (IsHttpOnly ? "true" : "false") +
         ", IsSecure = " + (IsSecure ? "true" : "false") + " }";
}

}  // namespace Mossquill
