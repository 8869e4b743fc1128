// Notices arrive from the network: parsing one may only ever fail with a FormatError, and what the notifier
// builds from a parsed notice (or from any typed reply) must stay well-formed.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <string_view>

#include "Errors.h"
#include "FuzzCheck.h"
#include "Json.h"
#include "Notice.h"
#include "NotificationText.h"
#include "ReplyHtml.h"
#include "ShownNotices.h"
#include "Text.h"

using namespace Mossquill::Core;

namespace {

void CheckMailTexts(const Notice::Mail& mail) {
  NotificationText::MailText text = NotificationText::Mail(mail);
  Check(Utf8::IsValid(text.Title) && Utf8::IsValid(text.Subject) && Utf8::IsValid(text.Body), "mail text");
  Check(Utf16::Length(text.Subject) <= 120 && Utf16::Length(text.Body) <= 180, "mail text length");
  Check(Utf16::Length(text.Title) <= 60 + 3 + 40, "mail title length");
  for (auto action : {NotificationText::Action::Done, NotificationText::Action::Read}) {
    auto [title, body] = NotificationText::Failed(action, mail.Subject);
    Check(Utf8::IsValid(body), "failed text");
  }
  auto [title, body] = NotificationText::ReplyFailed(mail.SenderName());
  Check(Utf8::IsValid(title), "reply failed text");
}

// Outside the paragraph tags the reply may hold no markup and only the four entities.
void CheckReply(std::string_view text) {
  std::string html = ReplyHtml::Compose(text, std::nullopt);
  Check(Utf8::IsValid(html), "reply markup encoding");
  std::string_view rest = html;
  while (!rest.empty()) {
    if (rest.starts_with("<p><br></p>")) {
      rest.remove_prefix(11);
      continue;
    }
    Check(rest.starts_with("<p>"), "reply paragraph start");
    rest.remove_prefix(3);
    std::size_t end = rest.find("</p>");
    Check(end != std::string_view::npos, "reply paragraph end");
    std::string_view content = rest.substr(0, end);
    Check(content.find_first_of("<>\"") == std::string_view::npos, "reply markup injected");
    for (std::size_t amp = content.find('&'); amp != std::string_view::npos;
         amp = content.find('&', amp + 1)) {
      std::string_view entity = content.substr(amp);
      Check(entity.starts_with("&amp;") || entity.starts_with("&lt;") || entity.starts_with("&gt;") ||
                entity.starts_with("&quot;"),
            "reply entity");
    }
    rest.remove_prefix(end + 4);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);

  try {
    Notice notice = Notice::Parse(text);
    Check(notice.IsFor(std::nullopt) || notice.Is<Notice::Test>(), "only a test can be for another device");
    (void)notice.ToString();
    if (const Notice::Mail* mail = notice.As<Notice::Mail>()) {
      Check(mail->Url.Scheme == "http" || mail->Url.Scheme == "https", "mail url scheme");
      CheckMailTexts(*mail);
    }
  } catch (const FormatError& e) {
    if (std::string_view(e.what()) == "not JSON") {
      bool jsonCause = false;
      try {
        std::rethrow_exception(InnerOf(e));
      } catch (const JsonError&) {
        jsonCause = true;
      } catch (...) {
      }
      Check(jsonCause, "not JSON without its JSON error");
    }
  }

  try {
    for (const Notice& notice : Notice::ParseList(text)) (void)notice.ToString();
  } catch (const JsonError&) {
  } catch (const InvalidOperationError&) {
  }

  ShownNotices memory = ShownNotices::Load(text);
  Check(memory.Ids().size() <= ShownNotices::Capacity, "memory capacity");
  Check(ShownNotices::Load(memory.Save()).Ids() == memory.Ids(), "memory round trip");

  for (int max : {0, 1, 2, 3, 7, 60}) {
    std::string cut = NotificationText::Cut(text, max);
    Check(Utf8::IsValid(cut) && Utf16::Length(cut) <= static_cast<std::size_t>(max), "cut");
  }
  CheckReply(text);
  return 0;
}
