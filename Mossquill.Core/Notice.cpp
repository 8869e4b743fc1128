#include "Notice.h"

#include <exception>
#include <type_traits>
#include <utility>

#include "Errors.h"
#include "Text.h"

namespace Mossquill::Core {

namespace {

// Record text forms show an absent value as nothing.
template <typename T>
std::string Show(const std::optional<T>& value) {
  if (!value) return {};
  if constexpr (std::is_same_v<T, std::string>) {
    return *value;
  } else if constexpr (std::is_same_v<T, std::int32_t>) {
    return std::to_string(*value);
  } else {
    return value->ToString();
  }
}

std::string Show(bool value) {
  return value ? "True" : "False";
}

}  // namespace

std::string Sender::ToString() const {
  return "Sender { Name = " + Name + ", Address = " + Address + " }";
}

Notice::Mail::Mail(std::string id, DateTimeOffset at, std::string businessId, std::string threadId,
                   std::string title, std::string subject, std::string preview, std::optional<Sender> from,
                   std::optional<Uri> icon, std::optional<std::string> business, Uri url, bool unsubscribe,
                   std::optional<std::int32_t> badge)
    : Id(std::move(id)),
      At(at),
      BusinessId(std::move(businessId)),
      ThreadId(std::move(threadId)),
      Title(std::move(title)),
      Subject(std::move(subject)),
      Preview(std::move(preview)),
      From(std::move(from)),
      Icon(std::move(icon)),
      Business(std::move(business)),
      Url(std::move(url)),
      Unsubscribe(unsubscribe),
      Badge(badge) {}

std::optional<std::string> Notice::Mail::FirstName() const {
  if (!From) return std::nullopt;
  // Words are split at the blank only; the trimmed name starts with a word.
  std::string_view name = Core::Text::Trim(From->Name);
  if (name.empty()) return std::nullopt;
  return std::string(name.substr(0, name.find(' ')));
}

std::string Notice::Mail::SenderName() const {
  if (!From) return Title;
  std::string_view name = Core::Text::Trim(From->Name);
  if (!name.empty()) return std::string(name);
  if (!From->Address.empty()) return From->Address;
  return Title;
}

std::string Notice::Mail::ToString() const {
  return "Mail { Id = " + Id + ", At = " + At.ToString() + ", BusinessId = " + BusinessId +
         ", ThreadId = " + ThreadId + ", Title = " + Title + ", Subject = " + Subject +
         ", Preview = " + Preview + ", From = " + Show(From) + ", Icon = " + Show(Icon) +
         ", Business = " + Show(Business) + ", Url = " + Url.ToString() +
         ", Unsubscribe = " + Show(Unsubscribe) + ", Badge = " + Show(Badge) +
         ", FirstName = " + Show(FirstName()) + ", SenderName = " + SenderName() + " }";
}

std::string Notice::Read::ToString() const {
  return "Read { ThreadId = " + ThreadId + ", Badge = " + Show(Badge) + " }";
}

std::string Notice::Test::ToString() const {
  return "Test { Title = " + Title + ", Body = " + Body + ", Url = " + Show(Url) +
         ", Device = " + Show(Device) + " }";
}

bool Notice::IsFor(std::optional<std::string_view> deviceId) const {
  const Test* test = As<Test>();
  if (!test || !test->Device) return true;
  return deviceId && *deviceId == *test->Device;
}

std::string Notice::ToString() const {
  return std::visit([](const auto& kind) { return kind.ToString(); }, value_);
}

Notice Notice::Parse(std::string_view json) {
  JsonDocument document = [&] {
    try {
      return JsonDocument::Parse(json);
    } catch (const JsonError&) {
      std::throw_with_nested(FormatError("not JSON"));
    }
  }();
  return Parse(document.Root());
}

Notice Notice::Parse(const JsonValue& element) {
  if (!element.IsObject()) throw FormatError("not an object");
  std::optional<std::string> kind = Text(element, "kind");
  if (kind == "mail") {
    std::string id = Need(element, "id");
    DateTimeOffset at = Date(Need(element, "at"));
    std::string businessId = Need(element, "businessId");
    std::string threadId = Need(element, "threadId");
    std::string title = Text(element, "title").value_or("");
    std::string subject = Text(element, "subject").value_or("");
    std::string preview = Text(element, "preview").value_or("");
    std::optional<Sender> from;
    if (const JsonValue* value = element.Find("from"); value && value->IsObject()) {
      from = Sender{Text(*value, "name").value_or(""), Text(*value, "address").value_or("")};
    }
    std::optional<Uri> icon = Link(Text(element, "icon"));
    std::optional<std::string> business = Text(element, "business");
    std::optional<Uri> url = Link(Need(element, "url"));
    if (!url) throw FormatError("bad url");
    const JsonValue* unsubscribe = element.Find("unsubscribe");
    bool canUnsubscribe = unsubscribe && unsubscribe->Kind() == JsonKind::True;
    std::optional<std::int32_t> badge = Number(element, "badge");
    return Mail(std::move(id), at, std::move(businessId), std::move(threadId), std::move(title),
                std::move(subject), std::move(preview), std::move(from), std::move(icon), std::move(business),
                std::move(*url), canUnsubscribe, badge);
  }
  if (kind == "read") {
    std::string threadId = Need(element, "threadId");
    return Read{std::move(threadId), Number(element, "badge")};
  }
  if (kind == "test") {
    std::string title = Text(element, "title").value_or("");
    std::string body = Text(element, "body").value_or("");
    std::optional<Uri> url = Link(Text(element, "url"));
    return Test{std::move(title), std::move(body), std::move(url), Text(element, "device")};
  }
  throw FormatError("unknown kind " + kind.value_or("(none)"));
}

std::vector<Notice> Notice::ParseList(std::string_view json) {
  JsonDocument document = JsonDocument::Parse(json);
  // Find raises InvalidOperationError on a root that is not an object; the caller treats that as a failed
  // list.
  const JsonValue* notices = document.Root().Find("notices");
  std::vector<Notice> list;
  if (!notices || !notices->IsArray()) return list;
  for (const JsonValue& element : notices->Items()) {
    try {
      list.push_back(Parse(element));
    } catch (const FormatError&) {
      // One bad notice must not cost the others.
    }
  }
  return list;
}

std::optional<std::string> Notice::Text(const JsonValue& notice, std::string_view key) {
  const JsonValue* value = notice.Find(key);
  if (!value || !value->IsString()) return std::nullopt;
  return value->String();
}

std::string Notice::Need(const JsonValue& notice, std::string_view key) {
  std::optional<std::string> value = Text(notice, key);
  if (!value) throw FormatError("no " + std::string(key));
  return std::move(*value);
}

std::optional<std::int32_t> Notice::Number(const JsonValue& notice, std::string_view key) {
  const JsonValue* value = notice.Find(key);
  if (!value || !value->IsNumber()) return std::nullopt;
  return value->TryInt32();
}

std::optional<Uri> Notice::Link(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  std::optional<Uri> uri = Uri::TryParse(*text);
  if (!uri || (uri->Scheme != "http" && uri->Scheme != "https")) return std::nullopt;
  return uri;
}

DateTimeOffset Notice::Date(std::string_view text) {
  std::optional<DateTimeOffset> date = DateTimeOffset::TryParse(text);
  if (!date) throw FormatError("bad date " + std::string(text));
  return *date;
}

}  // namespace Mossquill::Core
