#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace Mossquill {

// Arguments of a notification travel as one text of "key=value" pairs joined by ";". Keys and values are
// percent-encoded ("%", ";", "=" and control characters), so no value can add, replace or cut a pair.
class AppNotificationArguments {
 public:
  using Pairs = std::vector<std::pair<std::string, std::string>>;

  static std::string Encode(const Pairs& pairs);
  // The pairs in order; a piece without "=" is a key with an empty value.
  static Pairs DecodePairs(std::string_view text);
  // Key to value; a repeated key keeps its last value.
  static std::map<std::string, std::string> Decode(std::string_view text);
};

// What a built notification's payload holds, read back from it.
struct AppNotificationContent {
  struct Input {
    std::string Id;
    std::string PlaceHolder;
    std::string Title;
    bool operator==(const Input&) const = default;
  };
  struct Button {
    std::string Content;
    std::string Arguments;  // the encoded argument text
    std::string InputId;    // the input box it sends, or empty
    bool operator==(const Button&) const = default;
  };

  std::string Arguments;  // of the body, encoded
  std::vector<std::string> Texts;
  std::optional<std::string> Logo;  // the image's URI
  bool LogoCircle = false;
  std::vector<Input> Inputs;
  std::vector<Button> Buttons;

  // FormatError when the payload is not one the builder makes.
  static AppNotificationContent Parse(std::string_view payload);

  bool operator==(const AppNotificationContent&) const = default;
  std::string ToString() const;
};

// One notification: its payload (built by AppNotificationBuilder) and what the program sets before showing
// it. Id is given by the notification centre when it takes the notification; 0 before, or when it did not.
struct AppNotification {
  std::string Payload;
  std::string Group;
  std::string Tag;
  std::optional<std::chrono::system_clock::time_point> Expiration;
  bool SuppressDisplay = false;
  std::uint32_t Id = 0;

  bool operator==(const AppNotification&) const = default;
  std::string ToString() const;
};

// A click on a notification or one of its buttons: the argument text, its pairs as a map and what was typed
// into the notification's input boxes, by input id.
struct AppNotificationActivatedEventArgs {
  std::string Argument;
  std::map<std::string, std::string> Arguments;
  std::map<std::string, std::string> UserInput;

  bool operator==(const AppNotificationActivatedEventArgs&) const = default;
  // The typed input is shown as its length only.
  std::string ToString() const;
};

// The user's setting for the program's notifications, with the values' names as the system gives them.
enum class AppNotificationSetting : std::int32_t {
  Enabled = 0,
  DisabledForApplication = 1,
  DisabledForUser = 2,
  DisabledByGroupPolicy = 3,
  DisabledByManifest = 4,
  Unsupported = 5,
};
std::string_view NameOf(AppNotificationSetting setting);

// Builds a notification's payload call by call. Every text and argument is escaped where it is written, so
// text from mail stays text. Any thread; one builder per notification.
class AppNotificationButton {
 public:
  explicit AppNotificationButton(std::string content) : content_(std::move(content)) {}
  AppNotificationButton& AddArgument(std::string key, std::string value);
  AppNotificationButton& SetInputId(std::string id);

 private:
  friend class AppNotificationBuilder;
  std::string content_;
  AppNotificationArguments::Pairs arguments_;
  std::string inputId_;
};

class AppNotificationBuilder {
 public:
  enum class Crop { Default, Circle };

  AppNotificationBuilder& AddArgument(std::string key, std::string value);
  AppNotificationBuilder& AddText(std::string text);
  AppNotificationBuilder& SetAppLogoOverride(std::string uri, Crop crop);
  AppNotificationBuilder& AddTextBox(std::string id, std::string placeHolder, std::string title);
  AppNotificationBuilder& AddButton(const AppNotificationButton& button);

  AppNotification BuildNotification() const;
  std::string BuildPayload() const;

 private:
  AppNotificationArguments::Pairs arguments_;
  std::vector<std::string> texts_;
  std::optional<std::pair<std::string, Crop>> logo_;
  std::vector<AppNotificationContent::Input> inputs_;
  std::vector<AppNotificationButton> buttons_;
};

}  // namespace Mossquill
