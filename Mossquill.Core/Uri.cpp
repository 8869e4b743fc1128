#include "Uri.h"

#include "Text.h"

namespace Mossquill::Core {

namespace {

bool IsAlpha(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}
bool IsHex(char c) {
  return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
bool IsUnreserved(char c) {
  return IsAlpha(c) || IsDigit(c) || c == '-' || c == '.' || c == '_' || c == '~';
}
bool IsSubDelim(char c) {
  return std::string_view("!$&'()*+,;=").find(c) != std::string_view::npos;
}
bool IsPathChar(char c) {
  return IsUnreserved(c) || IsSubDelim(c) || c == ':' || c == '@' || c == '/';
}
bool IsQueryChar(char c) {
  return IsPathChar(c) || c == '?';
}
bool IsUserInfoChar(char c) {
  return IsUnreserved(c) || IsSubDelim(c) || c == ':';
}

// Percent-encodes every byte outside `allowed`; valid escapes are kept with upper-case hex, a "%" that starts
// none is itself encoded.
template <typename Allowed>
std::string Escape(std::string_view text, Allowed allowed) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '%' && i + 2 < text.size() && IsHex(text[i + 1]) && IsHex(text[i + 2])) {
      out += '%';
      out += Text::ToUpperAscii(text.substr(i + 1, 2));
      i += 2;
    } else if (c != '%' && allowed(c)) {
      out += c;
    } else {
      const auto byte = static_cast<unsigned char>(c);
      out += '%';
      out += hex[byte >> 4];
      out += hex[byte & 15];
    }
  }
  return out;
}

// RFC 3986 section 5.2.4.
std::string RemoveDotSegments(std::string_view input) {
  std::string output;
  while (!input.empty()) {
    if (input.starts_with("../")) {
      input.remove_prefix(3);
    } else if (input.starts_with("./")) {
      input.remove_prefix(2);
    } else if (input.starts_with("/./")) {
      input.remove_prefix(2);
    } else if (input == "/.") {
      input = "/";
    } else if (input.starts_with("/../") || input == "/..") {
      input = input.size() == 3 ? std::string_view("/") : input.substr(3);
      const auto slash = output.rfind('/');
      output.erase(slash == std::string::npos ? 0 : slash);
    } else if (input == "." || input == "..") {
      input = {};
    } else {
      const auto end = input.find('/', 1);
      const auto segment = input.substr(0, end);
      output += segment;
      input.remove_prefix(segment.size());
    }
  }
  return output;
}

bool IsIPv4(std::string_view text) {
  int parts = 0;
  while (true) {
    std::size_t digits = 0;
    int value = 0;
    while (digits < text.size() && IsDigit(text[digits])) value = value * 10 + (text[digits++] - '0');
    if (digits == 0 || digits > 3 || value > 255 || (digits > 1 && text[0] == '0')) return false;
    text.remove_prefix(digits);
    if (++parts == 4) return text.empty();
    if (text.empty() || text[0] != '.') return false;
    text.remove_prefix(1);
  }
}

// The inside of an IPv6 literal: eight groups of one to four hex digits, the last two possibly an IPv4
// address, one "::" standing for one or more zero groups.
bool IsIPv6(std::string_view text) {
  int groups = 0;
  bool compressed = false;
  if (text.starts_with("::")) {
    compressed = true;
    text.remove_prefix(2);
    if (text.empty()) return true;
  } else if (text.starts_with(":")) {
    return false;
  }
  while (true) {
    std::size_t digits = 0;
    while (digits < text.size() && IsHex(text[digits])) ++digits;
    if (digits < text.size() && text[digits] == '.') {
      if (!IsIPv4(text)) return false;
      groups += 2;
      break;
    }
    if (digits == 0 || digits > 4) return false;
    ++groups;
    text.remove_prefix(digits);
    if (text.empty()) break;
    if (text.starts_with("::")) {
      if (compressed) return false;
      compressed = true;
      text.remove_prefix(2);
      if (text.empty()) break;
    } else if (text[0] == ':') {
      text.remove_prefix(1);
    } else {
      return false;
    }
  }
  return compressed ? groups <= 7 : groups == 8;
}

// A registered name: unreserved characters and sub-delimiters. Escapes are refused so that each host has
// one spelling for the comparisons the program makes on it.
bool IsRegName(std::string_view text) {
  for (const char c : text)
    if (!IsUnreserved(c) && !IsSubDelim(c)) return false;
  return true;
}

bool NeedsHost(std::string_view scheme) {
  return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" || scheme == "ftp";
}

}  // namespace

int Uri::DefaultPort(std::string_view scheme) {
  const std::string lower = Text::ToLowerAscii(scheme);
  if (lower == "http" || lower == "ws") return 80;
  if (lower == "https" || lower == "wss") return 443;
  if (lower == "ftp") return 21;
  return -1;
}

std::optional<Uri> Uri::TryParse(std::string_view text) {
  for (const char c : text)
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7F) return std::nullopt;

  const auto colon = text.find(':');
  if (colon == std::string_view::npos || colon == 0 || !IsAlpha(text[0])) return std::nullopt;
  for (std::size_t i = 1; i < colon; ++i)
    if (!IsAlpha(text[i]) && !IsDigit(text[i]) && text[i] != '+' && text[i] != '-' && text[i] != '.')
      return std::nullopt;
  // "C:\x" and "C:/x" are drive paths, not URIs: no registered scheme has one letter, and taking the drive
  // for a scheme would let a file path pass for an address.
  if (colon == 1 && colon + 1 < text.size() && (text[2] == '\\' || text[2] == '/')) return std::nullopt;

  Uri uri;
  uri.Original = std::string(text);
  uri.Scheme = Text::ToLowerAscii(text.substr(0, colon));
  std::string_view rest = text.substr(colon + 1);

  const auto fragmentAt = rest.find('#');
  if (fragmentAt != std::string_view::npos) {
    uri.Fragment = "#" + Escape(rest.substr(fragmentAt + 1), IsQueryChar);
    rest = rest.substr(0, fragmentAt);
  }
  const auto queryAt = rest.find('?');
  if (queryAt != std::string_view::npos) {
    uri.Query = "?" + Escape(rest.substr(queryAt + 1), IsQueryChar);
    rest = rest.substr(0, queryAt);
  }

  const int defaultPort = DefaultPort(uri.Scheme);
  uri.Port = defaultPort;
  if (rest.starts_with("//")) {
    uri.hasAuthority_ = true;
    rest.remove_prefix(2);
    const auto pathAt = rest.find('/');
    std::string_view authority = rest.substr(0, pathAt);
    // Browsers end the authority at a backslash too; refusing it keeps both readings of the host the same.
    if (authority.find('\\') != std::string_view::npos) return std::nullopt;
    rest = pathAt == std::string_view::npos ? std::string_view() : rest.substr(pathAt);

    const auto at = authority.rfind('@');
    if (at != std::string_view::npos) {
      uri.UserInfo = std::string(authority.substr(0, at));
      authority.remove_prefix(at + 1);
    }
    std::string_view host;
    std::string_view port;
    bool hasPort = false;
    if (authority.starts_with("[")) {
      const auto close = authority.find(']');
      if (close == std::string_view::npos || !IsIPv6(authority.substr(1, close - 1))) return std::nullopt;
      host = authority.substr(0, close + 1);
      authority.remove_prefix(close + 1);
      if (!authority.empty()) {
        if (authority[0] != ':') return std::nullopt;
        hasPort = true;
        port = authority.substr(1);
      }
    } else {
      const auto portAt = authority.find(':');
      host = authority.substr(0, portAt);
      if (portAt != std::string_view::npos) {
        hasPort = true;
        port = authority.substr(portAt + 1);
      }
      if (!IsRegName(host)) return std::nullopt;
    }
    uri.Host = Text::ToLowerAscii(host);
    if (hasPort && !port.empty()) {  // "host:" keeps the default port
      int value = 0;
      for (const char c : port) {
        if (!IsDigit(c)) return std::nullopt;
        value = value * 10 + (c - '0');
        if (value > 65535) return std::nullopt;
      }
      uri.Port = value;
      uri.IsDefaultPort = value == defaultPort;
    }
    uri.AbsolutePath = RemoveDotSegments(Escape(rest, IsPathChar));
    if (uri.AbsolutePath.empty()) uri.AbsolutePath = "/";
  } else {
    uri.AbsolutePath = Escape(rest, IsPathChar);
  }
  if (NeedsHost(uri.Scheme) && uri.Host.empty()) return std::nullopt;
  return uri;
}

std::string Uri::ToString() const {
  std::string text = Scheme + ":";
  if (hasAuthority_) {
    text += "//";
    if (!UserInfo.empty()) text += Escape(UserInfo, IsUserInfoChar) + "@";
    text += Host;
    if (!IsDefaultPort) text += ":" + std::to_string(Port);
  }
  return text + AbsolutePath + Query + Fragment;
}

}  // namespace Mossquill::Core
