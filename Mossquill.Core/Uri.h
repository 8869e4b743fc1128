#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace Mossquill::Core {

// An absolute URI (RFC 3986), as the program compares and prints addresses.
// Hierarchical URIs ("https://host:port/path?query#fragment") have a host; others ("mailto:x", "about:blank",
// "data:...", "javascript:...") have an empty host and their whole remainder as path.
struct Uri {
  std::string Scheme;         // lower case
  std::string UserInfo;       // as written, without the "@"
  std::string Host;           // lower case; IPv6 literals keep their brackets
  int Port = -1;              // explicit port, else the scheme's default (http 80, https 443, ws 80, wss 443,
                              // ftp 21), else -1
  bool IsDefaultPort = true;  // no explicit port, or the explicit one equals the scheme's default
  std::string AbsolutePath;   // escaped path ("/" for an empty hierarchical path), without query and fragment
  std::string Query;          // with its leading "?", or empty
  std::string Fragment;       // with its leading "#", or empty
  std::string Original;       // the text as given

  // Parses an absolute URI; a relative reference, a missing or malformed scheme, a bad port, a host with
  // forbidden characters (escapes and backslashes included), or white space/control characters give
  // nothing. A one-letter scheme followed by a backslash or "/" is a drive path (C:\x, C:/x), not a URI.
  static std::optional<Uri> TryParse(std::string_view text);
  static int DefaultPort(std::string_view scheme);  // -1 when unknown

  bool HasAuthority() const { return hasAuthority_; }
  // Canonical text: lower-case scheme and host, default port left out, characters outside the URI set
  // percent-encoded (upper-case hex), "/" for an empty hierarchical path. "HTTPS://A.example:443" gives
  // "https://a.example/".
  std::string ToString() const;

  bool operator==(const Uri& other) const { return ToString() == other.ToString(); }

 private:
  bool hasAuthority_ = false;
};

}  // namespace Mossquill::Core
