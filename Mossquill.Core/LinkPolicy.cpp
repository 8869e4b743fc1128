#include "LinkPolicy.h"

#include <array>

#include "BuildConfig.h"
#include "Text.h"

namespace Mossquill::Core {

namespace {

constexpr std::array<std::string_view, 3> OwnHosts{BuildConfig::WebDomain, BuildConfig::WwwHost,
                                                   BuildConfig::AppHost};
constexpr std::array<std::string_view, 2> BillingHosts{"checkout.stripe.com", "billing.stripe.com"};
constexpr std::array<std::string_view, 1> GoogleHosts{"accounts.google.com"};

template <std::size_t N>
bool Contains(const std::array<std::string_view, N>& hosts, std::string_view host) {
  for (std::string_view candidate : hosts) {
    if (Text::EqualsIgnoreCase(candidate, host)) return true;
  }
  return false;
}

constexpr std::array<std::string_view, 6> FileEndings{"/download", ".eml", ".pdf", ".csv", ".mbox", ".zip"};

}  // namespace

std::string_view ToString(LinkDecision decision) {
  switch (decision) {
    case LinkDecision::Stay:
      return "Stay";
    case LinkDecision::OpenOutside:
      return "OpenOutside";
    case LinkDecision::Download:
      return "Download";
    case LinkDecision::SignInWithGoogle:
      return "SignInWithGoogle";
    case LinkDecision::Ignore:
      return "Ignore";
  }
  return "?";
}

bool LinkPolicy::IsApp(const Uri& uri, const Uri& base) {
  if (uri.Host.empty()) return false;
  if (Contains(OwnHosts, uri.Host)) return uri.Scheme == "https";
  return Text::EqualsIgnoreCase(uri.Host, base.Host) && uri.Scheme == base.Scheme && uri.Port == base.Port;
}

bool LinkPolicy::IsApp(std::string_view address, const Uri& base) {
  const std::optional<Uri> uri = Uri::TryParse(address);
  return uri && IsApp(*uri, base);
}

LinkDecision LinkPolicy::Decide(const std::optional<Uri>& uri, const Uri& base, bool mainFrame,
                                bool newWindow, bool userInitiated) {
  if (!uri) return LinkDecision::Ignore;
  const std::string scheme = Text::ToLowerAscii(uri->Scheme);
  if (scheme == "javascript") return LinkDecision::Ignore;
  // Local documents may load inside the page, but a window of their own has nothing useful to open.
  if (scheme == "about" || scheme == "blob" || scheme == "data") {
    return newWindow ? LinkDecision::Ignore : LinkDecision::Stay;
  }
  if (scheme != "http" && scheme != "https") {
    // Only mail and phone links are safe to hand to the system; file: and settings pages never are.
    return scheme == "mailto" || scheme == "tel" ? LinkDecision::OpenOutside : LinkDecision::Ignore;
  }
  if (IsApp(*uri, base)) {
    if (!newWindow) return LinkDecision::Stay;
    return IsFile(*uri) ? LinkDecision::Download : LinkDecision::OpenOutside;
  }
  if (Contains(GoogleHosts, uri->Host) && (newWindow || mainFrame)) return LinkDecision::SignInWithGoogle;
  if (mainFrame && Contains(BillingHosts, uri->Host) && !newWindow) return LinkDecision::Stay;
  if (!mainFrame && !newWindow && !userInitiated) return LinkDecision::Stay;
  return LinkDecision::OpenOutside;
}

LinkDecision LinkPolicy::Decide(std::string_view address, const Uri& base, bool mainFrame, bool newWindow,
                                bool userInitiated) {
  return Decide(Uri::TryParse(address), base, mainFrame, newWindow, userInitiated);
}

bool LinkPolicy::IsFile(const Uri& uri) {
  const std::string path = Text::ToLowerAscii(uri.AbsolutePath);
  if (path.find("/attachments/") != std::string::npos) return true;
  for (std::string_view ending : FileEndings) {
    if (Text::EndsWith(path, ending)) return true;
  }
  return false;
}

}  // namespace Mossquill::Core
