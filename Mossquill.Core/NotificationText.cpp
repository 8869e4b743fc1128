#include "NotificationText.h"

#include <algorithm>
#include <vector>

#include "Text.h"

namespace Mossquill::Core {

namespace {

constexpr std::string_view Ellipsis = "\u2026";
constexpr std::string_view ReplySaved = "It\u2019s saved as a draft. Open it to send it again.";

// Absent, empty or blank counts as absent; anything else is trimmed.
std::optional<std::string_view> Clean(std::optional<std::string_view> text) {
  if (!text) return std::nullopt;
  std::string_view trimmed = Text::Trim(*text);
  if (trimmed.empty()) return std::nullopt;
  return trimmed;
}

// Re-encodes the text so that invalid bytes (encoded surrogates included) become U+FFFD.
std::string WellFormed(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) Utf8::Append(out, Utf8::Next(text, pos));
  return out;
}

// Runs of white space become one blank; white space at the ends goes.
std::string Collapse(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool blank = false;
  for (std::size_t pos = 0; pos < text.size();) {
    char32_t c = Utf8::Next(text, pos);
    if (Text::IsWhiteSpace(c)) {
      blank = !out.empty();
      continue;
    }
    if (blank) out += ' ';
    blank = false;
    Utf8::Append(out, c);
  }
  return out;
}

}  // namespace

std::string NotificationText::MailText::ToString() const {
  return "MailText { Title = " + Title + ", Subject = " + Subject + ", Body = " + Body + " }";
}

std::string NotificationText::Cut(std::optional<std::string_view> text, int maxLength) {
  std::string collapsed = Collapse(text.value_or(""));
  if (Utf16::Length(collapsed) <= static_cast<std::size_t>(std::max(maxLength, 0))) return collapsed;
  // Not even the ellipsis fits.
  if (maxLength < 1) return {};
  std::string cut(Text::TrimEnd(Utf16::Cut(collapsed, static_cast<std::size_t>(maxLength) - 1)));
  return cut.append(Ellipsis);
}

NotificationText::MailText NotificationText::Mail(std::optional<std::string_view> name,
                                                  std::optional<std::string_view> address,
                                                  std::optional<std::string_view> business,
                                                  std::optional<std::string_view> subject,
                                                  std::optional<std::string_view> preview) {
  std::string_view who = Clean(name).value_or(Clean(address).value_or("New message"));
  MailText text;
  text.Title = Cut(who, 60);
  if (std::optional<std::string_view> company = Clean(business)) {
    text.Title.append(" \u00B7 ").append(Cut(company, 40));
  }
  text.Subject = Cut(subject, 120);
  if (text.Subject.empty()) text.Subject = "(no subject)";
  text.Body = Cut(preview, 180);
  return text;
}

NotificationText::MailText NotificationText::Mail(const Notice::Mail& mail) {
  std::optional<std::string_view> name, address, business;
  if (mail.From) {
    name = mail.From->Name;
    address = mail.From->Address;
  }
  if (mail.Business) business = *mail.Business;
  return Mail(name, address, business, mail.Subject, mail.Preview);
}

std::pair<std::string, std::string> NotificationText::CatchUpText(int count,
                                                                  std::span<const std::string> names) {
  std::vector<std::string_view> distinct;
  for (const std::string& name : names) {
    if (std::find(distinct.begin(), distinct.end(), name) == distinct.end()) distinct.push_back(name);
  }
  std::string list;
  for (std::size_t i = 0; i < distinct.size() && i < 3; ++i) {
    if (i > 0) list += ", ";
    list += WellFormed(distinct[i]);
  }
  if (distinct.size() > 3) {
    std::size_t others = distinct.size() - 3;
    list += " and " + std::to_string(others) + " other" + (others == 1 ? "" : "s");
  }
  return {std::to_string(count) + " new messages while you were away",
          list + ". Open your inbox to read them."};
}

std::string NotificationText::Title(Action action) {
  switch (action) {
    case Action::Reply:
      return "Reply";
    case Action::Done:
      return "Done";
    case Action::Read:
      return "Mark as read";
    default:
      return "Unsubscribe";
  }
}

std::string NotificationText::Name(Action action) {
  switch (action) {
    case Action::Reply:
      return "reply";
    case Action::Done:
      return "done";
    case Action::Read:
      return "read";
    default:
      return "unsubscribe";
  }
}

std::optional<NotificationText::Action> NotificationText::FromName(std::optional<std::string_view> name) {
  if (name == "reply") return Action::Reply;
  if (name == "done") return Action::Done;
  if (name == "read") return Action::Read;
  if (name == "unsubscribe") return Action::Unsubscribe;
  return std::nullopt;
}

std::array<NotificationText::Action, 2> NotificationText::Buttons(bool canUnsubscribe) {
  return {Action::Done, canUnsubscribe ? Action::Unsubscribe : Action::Read};
}

namespace {

std::string Conversation(std::optional<std::string_view> subject) {
  return NotificationText::Cut(Clean(subject).value_or("The conversation"), 80);
}

}  // namespace

std::pair<std::string, std::string> NotificationText::Failed(Action action,
                                                             std::optional<std::string_view> subject) {
  std::string what = Conversation(subject);
  switch (action) {
    case Action::Reply:
      return {"Reply wasn\u2019t sent", std::string(ReplySaved)};
    case Action::Done:
      return {"Couldn\u2019t mark it as done",
              what + " is still in your inbox. Check your connection and try again."};
    case Action::Read:
      return {"Couldn\u2019t mark it as read",
              what + " is still unread. Check your connection and try again."};
    default:
      return {"Couldn\u2019t unsubscribe", "Open the message and use its unsubscribe link."};
  }
}

std::pair<std::string, std::string> NotificationText::ReplyFailed(std::optional<std::string_view> who) {
  std::optional<std::string_view> name = Clean(who);
  std::string title = name ? "Reply to " + Cut(name, 60) + " wasn\u2019t sent" : "Reply wasn\u2019t sent";
  return {title, std::string(ReplySaved)};
}

std::pair<std::string, std::string> NotificationText::ReplyNotSaved(std::optional<std::string_view> who,
                                                                    std::string_view reply) {
  // The typed text is not kept anywhere else, so the body gives it back.
  return {ReplyFailed(who).first, Cut("It wasn\u2019t saved. You wrote: " + std::string(reply), 180)};
}

std::pair<std::string, std::string> NotificationText::SignedOut(
    Action action, std::optional<std::string_view> subject, std::optional<std::string_view> unsavedReply) {
  std::string title(SignInTitle);
  switch (action) {
    case Action::Reply:
      if (unsavedReply)
        return {title, Cut("Your reply wasn\u2019t sent. You wrote: " + std::string(*unsavedReply), 180)};
      return {title, "Your reply is saved as a draft. Sign in, then open it to send it."};
    case Action::Done:
      return {title, Conversation(subject) + " is still in your inbox. Sign in, then try again."};
    case Action::Read:
      return {title, Conversation(subject) + " is still unread. Sign in, then try again."};
    default:
      return {title, "Sign in, then open the message and use its unsubscribe link."};
  }
}

}  // namespace Mossquill::Core
