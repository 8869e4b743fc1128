#include "Web/GoogleSignIn.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <array>
#include <utility>
#include <vector>

#include "Base/Config.h"
#include "Base/Log.h"
#include "Base/Reporter.h"
#include "Base64.h"
#include "Errors.h"
#include "LinkPolicy.h"
#include "Platform/Activation/Launcher.h"
#include "Platform/Windowing/Registry.h"
#include "Service.h"
#include "Text.h"

namespace Mossquill {

namespace {

constexpr char SchemeKey[] = "Software\\Classes\\mossquill-windows";
constexpr char CommandKey[] = "Software\\Classes\\mossquill-windows\\shell\\open\\command";
constexpr char IconKey[] = "Software\\Classes\\mossquill-windows\\DefaultIcon";
constexpr std::string_view LinkStart = "mossquill-windows://";

std::string CryptoRandom(std::size_t count) {
  std::string bytes(count, '\0');
  if (RAND_bytes(reinterpret_cast<unsigned char*>(bytes.data()), static_cast<int>(count)) != 1)
    throw Core::Error("The system's random source failed.");
  return bytes;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Percent- and "+"-decoding of one query part; an escape that is not one stays as written.
std::string FormDecode(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '+') {
      out += ' ';
    } else if (text[i] == '%' && i + 2 < text.size() && HexValue(text[i + 1]) >= 0 &&
               HexValue(text[i + 2]) >= 0) {
      out += static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

// Form encoding: UTF-8, blanks as "+", everything but letters, digits and * - . _ percent-encoded.
std::string FormEncode(std::string_view text) {
  static constexpr char Digits[] = "0123456789ABCDEF";
  std::string out;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (std::isalnum(byte) || c == '*' || c == '-' || c == '.' || c == '_') {
      out += c;
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += Digits[byte >> 4];
      out += Digits[byte & 15];
    }
  }
  return out;
}

using Parameters = std::vector<std::pair<std::string, std::string>>;

// A query's parameters in order, decoded; names given twice keep one entry with the values joined by ",".
Parameters ReadQuery(std::string_view query) {
  if (!query.empty() && query.front() == '?') query.remove_prefix(1);
  Parameters parameters;
  while (!query.empty()) {
    const auto end = query.find('&');
    const auto part = query.substr(0, end);
    query = end == std::string_view::npos ? std::string_view() : query.substr(end + 1);
    if (part.empty()) continue;
    const auto equals = part.find('=');
    std::string name = FormDecode(part.substr(0, equals));
    std::string value =
        equals == std::string_view::npos ? std::string() : FormDecode(part.substr(equals + 1));
    auto found = std::find_if(parameters.begin(), parameters.end(),
                              [&](const auto& p) { return Core::Text::EqualsIgnoreCase(p.first, name); });
    if (found == parameters.end())
      parameters.emplace_back(std::move(name), std::move(value));
    else
      found->second += "," + value;
  }
  return parameters;
}

std::optional<std::string> Parameter(const Parameters& parameters, std::string_view name) {
  for (const auto& [key, value] : parameters) {
    if (Core::Text::EqualsIgnoreCase(key, name)) return value;
  }
  return std::nullopt;
}

// An app path as an address reader takes it: tab, CR and LF dropped, characters that may not stand in an
// address percent-encoded.
std::string AddressText(std::string_view path) {
  static constexpr char Digits[] = "0123456789ABCDEF";
  std::string out;
  for (const char c : path) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '\t' || c == '\r' || c == '\n') continue;
    if (byte <= 0x20 || byte >= 0x7F || std::string_view("\"<>\\^`{|}").find(c) != std::string_view::npos) {
      out += '%';
      out += Digits[byte >> 4];
      out += Digits[byte & 15];
    } else {
      out += c;
    }
  }
  return out;
}

// The path resolved against the base, as an address reader does it; nothing when it is no address.
std::optional<Core::Uri> Resolve(const Core::Uri& base, std::string_view path) {
  std::string text;
  for (const char c : path) {
    if (c != '\t' && c != '\r' && c != '\n') text += c;
  }
  // Readers of web addresses take a backslash for a slash, and "//" begins another host.
  for (auto& c : text) {
    if (c == '\\') c = '/';
  }
  if (text.empty() || text.front() != '/') return std::nullopt;
  if (text.size() > 1 && text[1] == '/') {
    return Core::Uri::TryParse(base.Scheme + ":" + AddressText(text));
  }
  return Core::Uri::TryParse(Core::Service::Address(base, AddressText(text)));
}

// The app path with its "error" parameters left out and, when a code is given, that code as its "error". A
// path with nothing to change stays as it was written.
std::string WithError(std::string text, std::optional<std::string_view> code) {
  std::string fragment;
  if (const auto hash = text.find('#'); hash != std::string::npos) {
    fragment = text.substr(hash);
    text.erase(hash);
  }
  Parameters parameters;
  std::string query;
  if (const auto question = text.find('?'); question != std::string::npos) {
    query = text.substr(question);
    parameters = ReadQuery(std::string_view(text).substr(question + 1));
    text.erase(question);
  }
  const auto earlier =
      std::erase_if(parameters, [](const auto& p) { return Core::Text::EqualsIgnoreCase(p.first, "error"); });
  if (earlier == 0 && !code) return text + query + fragment;
  if (code) parameters.emplace_back("error", std::string(*code));
  query.clear();
  for (const auto& [name, value] : parameters) {
    query += query.empty() ? "?" : "&";
    query += FormEncode(name) + "=" + FormEncode(value);
  }
  return text + query + fragment;
}

}  // namespace

std::string GoogleSignIn::Pending::ToString() const {
  return "Pending { Proof = ***, Back = " + Back + ", Started = " + Started.ToString() + " }";
}

GoogleSignIn::GoogleSignIn(Seams seams) : seams_(std::move(seams)) {}

std::chrono::steady_clock::time_point GoogleSignIn::SteadyNow() const {
  return seams_.Steady ? seams_.Steady() : std::chrono::steady_clock::now();
}

std::string GoogleSignIn::Base64Url(std::span<const std::uint8_t> bytes) {
  return Core::Base64Url::Encode(bytes);
}

std::string GoogleSignIn::State(std::string_view proof) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  if (EVP_Digest(proof.data(), proof.size(), digest.data(), &length, EVP_sha256(), nullptr) != 1)
    throw Core::Error("SHA-256 failed.");
  return Base64Url(std::span<const std::uint8_t>(digest.data(), length));
}

std::string GoogleSignIn::SafeReturn(std::optional<std::string_view> path) {
  static const std::string Inbox(Core::Service::StartPage);
  if (!path || path->empty() || Core::Utf16::Length(*path) >= MaxReturn || path->front() != '/' ||
      Core::Text::StartsWith(*path, "//") || Core::Text::StartsWith(*path, "/\\"))
    return Inbox;
  // What an address reader makes of the path must stay on the service: tab, CR and LF vanish there.
  const Core::Uri base = Config::Base();
  const auto resolved = Resolve(base, *path);
  if (!resolved || resolved->Scheme != base.Scheme || resolved->Host != base.Host ||
      resolved->Port != base.Port)
    return Inbox;
  return std::string(*path);
}

std::string GoogleSignIn::ReturnPath(const std::optional<Core::Uri>& page) {
  // A sign-in started from the page of a failed one must not come back to that failure.
  if (page && Core::LinkPolicy::IsApp(*page, Config::Base()))
    return SafeReturn(WithError(page->AbsolutePath + page->Query, std::nullopt));
  return std::string(Core::Service::StartPage);
}

Core::Uri GoogleSignIn::Page(std::string_view path, std::optional<std::string_view> code) {
  const std::string text = code ? WithError(std::string(path), code) : std::string(path);
  if (auto resolved = Resolve(Config::Base(), text)) return *resolved;
  return Config::Start();
}

bool GoogleSignIn::IsFinish(const Core::Uri& address) {
  std::string_view path = address.AbsolutePath;
  if (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  return Core::Text::EqualsIgnoreCase(path, Core::Service::GoogleFinishPath) &&
         Core::LinkPolicy::IsApp(address, Config::Base());
}

Core::Uri GoogleSignIn::ReturnPage(const Core::Uri& finish, std::optional<std::string_view> code) {
  const auto back = Parameter(ReadQuery(finish.Query), "return");
  return Page(SafeReturn(back ? std::optional<std::string_view>(*back) : std::nullopt), code);
}

void GoogleSignIn::Start(const std::optional<Core::Uri>& page) {
  const std::string random = seams_.RandomBytes ? seams_.RandomBytes() : CryptoRandom(32);
  const std::string proof = Base64Url(Core::AsBytes(random));
  const std::string back = ReturnPath(page);
  pending_ = Pending{proof, back, seams_.Utc ? seams_.Utc() : Core::DateTimeOffset::UtcNow(), SteadyNow()};
  const std::string address = Core::Service::Address(
      Config::Base(), std::string(Core::Service::GoogleStartPath) + "?state=" + State(proof) +
                          "&return=" + Core::Service::DataString(back));
  // The worker has its own copies: the return path and the way back to the panel.
  Launcher::LaunchInBackground(address, [back, navigate = Navigate](bool opened, std::exception_ptr error) {
    try {
      if (opened) {
        Reporter::Shared().Step("google sign-in started");
        return;
      }
      Reporter::Shared().Error("google sign-in didn't open", error);
      if (navigate) navigate(Page(back, NotStarted));
    } catch (...) {
      Log::Error("google sign-in: the browser's failure could not be handled");
    }
  });
}

bool GoogleSignIn::Handle(std::optional<std::string_view> link) {
  if (!link) return false;
  std::string_view text = *link;
  while (!text.empty() && (text.front() == '"' || text.front() == ' ')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == '"' || text.back() == ' ')) text.remove_suffix(1);
  const auto uri = Core::Uri::TryParse(text);
  if (!uri || uri->Scheme != Scheme) return false;

  const Parameters parameters = ReadQuery(uri->Query);
  const std::optional<Pending> pending = std::exchange(pending_, std::nullopt);
  const auto back = Parameter(parameters, "return");
  const std::string path = SafeReturn(back      ? std::optional<std::string_view>(*back)
                                      : pending ? std::optional<std::string_view>(pending->Back)
                                                : std::nullopt);
  const auto navigate = [this](const Core::Uri& target) {
    if (Navigate) Navigate(target);
  };

  const auto token = Parameter(parameters, "token");
  if (!token || token->empty() || Core::Utf16::Length(*token) > MaxToken) {
    const auto error = Parameter(parameters, "error");
    const std::string code =
        error && !error->empty() ? Core::Utf16::Cut(*error, MaxErrorCode) : std::string(NotStarted);
    Reporter::Shared().Warn("google sign-in refused", nullptr, {{"code", code}});
    navigate(Page(path, code));
    return true;
  }

  if (pending) {
    const auto elapsed = SteadyNow() - pending->Since;
    if (elapsed <= Window) {
      const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(elapsed).count();
      Reporter::Shared().Step("google sign-in handed over", {{"seconds", seconds}});
      const std::string finish = std::string(Core::Service::GoogleFinishPath) +
                                 "?token=" + Core::Service::DataString(*token) + "&proof=" + pending->Proof +
                                 "&return=" + Core::Service::DataString(path);
      if (const auto address = Core::Uri::TryParse(Core::Service::Address(Config::Base(), finish)))
        navigate(*address);
      return true;
    }
  }
  Reporter::Shared().Warn("google sign-in hand-off without a start", nullptr,
                          {{"late", pending.has_value()}});
  navigate(Page(path, NotStarted));
  return true;
}

std::optional<std::string> GoogleSignIn::FindLink(std::optional<std::string_view> commandLine) {
  if (!commandLine || commandLine->empty()) return std::nullopt;
  const std::string folded = Core::Text::ToLowerAscii(*commandLine);
  const auto start = folded.find(LinkStart);
  if (start == std::string::npos) return std::nullopt;
  const auto end = commandLine->find_first_of("\" ", start);
  return std::string(commandLine->substr(start, end == std::string_view::npos ? end : end - start));
}

void GoogleSignIn::RegisterScheme() {
  try {
    if (Config::Packaged()) return;
    const std::string path = Config::LaunchPath();
    if (path.empty()) return;
    const std::string command = "\"" + path + "\" \"%1\"";
    // One load and one save of the hive on the UI thread rather than one per write.
    Registry::Batch batch;
    auto scheme = Registry::CreateKey(SchemeKey);
    auto open = Registry::CreateKey(CommandKey);
    const auto current = open.GetValue("");
    if (current && current->Kind == RegistryValueKind::String && current->Text == command) {
      batch.Commit();
      return;
    }
    scheme.SetValue("", RegistryValue::FromString("URL:Mossquill"));
    scheme.SetValue("URL Protocol", RegistryValue::FromString(""));
    Registry::CreateKey(IconKey).SetValue("", RegistryValue::FromString("\"" + path + "\",0"));
    open.SetValue("", RegistryValue::FromString(command));
    batch.Commit();
    Log::Info("mossquill-windows:// links open " + path);
  } catch (...) {
    Reporter::Shared().Error("sign-in link not registered", std::current_exception());
  }
}

std::optional<std::string> GoogleSignIn::RegisteredCommand() {
  const auto key = Registry::OpenKey(CommandKey);
  if (!key) return std::nullopt;
  const auto value = key->GetValue("");
  if (!value || value->Kind != RegistryValueKind::String) return std::nullopt;
  return value->Text;
}

}  // namespace Mossquill
