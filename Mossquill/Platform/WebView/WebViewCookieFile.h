#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Runtime/Cancellation.h"
#include "Platform/WebView/WebViewCookie.h"

namespace Mossquill {

// The cookies the engine keeps on disk in its profile's "Cookies" store, read through SQLite without ever
// taking the store's lock (the running engine holds it), so the mirror can start from what the profile
// really holds. The read is bounded by the engine's own limits, whatever the file holds: a damaged or
// swollen store costs a few thousand rows of a few KiB at most. Any thread; a store that is missing or
// cannot be read gives no cookies, a row that cannot be read is skipped.
class WebViewCookieFile {
 public:
  // What the engine itself keeps: cookies in all, per domain, bytes of name and value together, bytes of a
  // domain or path.
  static constexpr std::size_t MaxCookies = 3300;
  static constexpr std::size_t MaxPerDomain = 180;
  static constexpr std::size_t MaxNameAndValue = 4096;
  static constexpr std::size_t MaxAttribute = 1024;

  // The profile's lasting cookies in creation order, as the engine restores them: session cookies and
  // expired ones are left out. Only the newest MaxCookies rows are looked at, and of those the newest
  // MaxPerDomain of a domain; a row with a text or value over the limits is skipped. Values the engine
  // encrypted with the fixed key it uses on Linux without a keyring are decrypted; any other encrypted
  // value is skipped. Once `stop` is cancelled the read ends soon, with what it has.
  static std::vector<WebViewCookie> Read(const std::filesystem::path& file,
                                         const CancellationToken& stop = {});

  // The plain text of an encrypted value ("v10" or "v11" and AES-128-CBC under the engine's fixed key), or
  // nothing when it is not one.
  static std::optional<std::string> Decrypt(std::string_view encrypted);
  // The reverse, for tests.
  static std::string Encrypt(std::string_view plain, std::string_view version = "v10");
};

}  // namespace Mossquill
