#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/WebView/WebViewCookie.h"

namespace Mossquill {

// The cookies the engine keeps on disk in its profile's "Cookies" store, read through Qt SQL's SQLite
// driver without ever taking the store's lock (the running engine holds it), so the mirror can start from
// what the profile really holds. Any thread; a store that is missing or cannot be read gives no cookies.
class WebViewCookieFile {
 public:
  // The profile's lasting cookies in creation order, as the engine restores them: session cookies and
  // expired ones are left out. Values the engine encrypted
  // with the fixed key it uses on Linux without a keyring are decrypted; any other encrypted value is
  // skipped.
  static std::vector<WebViewCookie> Read(const std::filesystem::path& file);

  // The plain text of an encrypted value ("v10" or "v11" and AES-128-CBC under the engine's fixed key), or
  // nothing when it is not one.
  static std::optional<std::string> Decrypt(std::string_view encrypted);
  // The reverse, for tests.
  static std::string Encrypt(std::string_view plain, std::string_view version = "v10");
};

}  // namespace Mossquill
