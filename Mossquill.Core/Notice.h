#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "DateTime.h"
#include "Json.h"
#include "Uri.h"

namespace Mossquill::Core {

// Who sent a mail, as the service names them.
struct Sender {
  std::string Name;
  std::string Address;

  bool operator==(const Sender&) const = default;
  std::string ToString() const;
};

// One message the service pushes to this PC: new mail, a conversation read elsewhere, or a test push.
// A value: two notices are equal when they are of the same kind with equal members.
class Notice {
 public:
  struct Mail {
    std::string Id;
    DateTimeOffset At;
    std::string BusinessId;
    std::string ThreadId;  // the conversation
    std::string Title;
    std::string Subject;
    std::string Preview;
    std::optional<Sender> From;
    std::optional<Uri> Icon;
    std::optional<std::string> Business;
    Uri Url;
    bool Unsubscribe = false;
    std::optional<std::int32_t> Badge;

    Mail() = default;
    Mail(std::string id, DateTimeOffset at, std::string businessId, std::string threadId, std::string title,
         std::string subject, std::string preview, std::optional<Sender> from, std::optional<Uri> icon,
         std::optional<std::string> business, Uri url, bool unsubscribe, std::optional<std::int32_t> badge);

    // First word of the sender's trimmed name; absent without a sender or a word.
    std::optional<std::string> FirstName() const;
    // The trimmed sender name, else the sender address as given, else the title.
    std::string SenderName() const;

    bool operator==(const Mail&) const = default;
    std::string ToString() const;
  };

  struct Read {
    std::string ThreadId;
    std::optional<std::int32_t> Badge;

    bool operator==(const Read&) const = default;
    std::string ToString() const;
  };

  struct Test {
    std::string Title;
    std::string Body;
    std::optional<Uri> Url;
    std::optional<std::string> Device;  // the device the test is meant for; absent means every device

    bool operator==(const Test&) const = default;
    std::string ToString() const;
  };

  using Variant = std::variant<Mail, Read, Test>;

  Notice(Mail mail) : value_(std::move(mail)) {}
  Notice(Read read) : value_(std::move(read)) {}
  Notice(Test test) : value_(std::move(test)) {}

  const Variant& Value() const noexcept { return value_; }
  template <typename Kind>
  bool Is() const noexcept {
    return std::holds_alternative<Kind>(value_);
  }
  // The notice as that kind, or null.
  template <typename Kind>
  const Kind* As() const noexcept {
    return std::get_if<Kind>(&value_);
  }

  // Whether this PC should act on the notice; only a test push can be meant for another device.
  bool IsFor(std::optional<std::string_view> deviceId) const;

  bool operator==(const Notice&) const = default;
  std::string ToString() const;

  // FormatError when the text is not JSON ("not JSON", with the JSON error nested) or not a valid notice.
  static Notice Parse(std::string_view json);
  static Notice Parse(const JsonValue& element);
  // The "notices" of a missed list, in order; invalid notices are skipped. A JSON syntax error (JsonError)
  // and a root that is not an object (InvalidOperationError) escape.
  static std::vector<Notice> ParseList(std::string_view json);

  // Field readers over a notice's JSON object.
  static std::optional<std::string> Text(const JsonValue& notice, std::string_view key);
  static std::string Need(const JsonValue& notice, std::string_view key);  // FormatError "no <key>"
  static std::optional<std::int32_t> Number(const JsonValue& notice, std::string_view key);
  // An absolute http or https address, else absent.
  static std::optional<Uri> Link(const std::optional<std::string>& text);
  static DateTimeOffset Date(std::string_view text);  // FormatError "bad date <text>"

 private:
  Variant value_;
};

}  // namespace Mossquill::Core
