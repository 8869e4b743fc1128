#include "Shortcut.h"

#include <array>
#include <charconv>
#include <initializer_list>

#include "Keys.h"

namespace Mossquill::Core {
namespace {

constexpr Modifiers Alt = Modifiers::Alt;
constexpr Modifiers Ctrl = Modifiers::Ctrl;
constexpr Modifiers Shift = Modifiers::Shift;
constexpr Modifiers Win = Modifiers::Win;

std::string NameOrThisKey(std::int32_t key) {
  return Keys::Name(key).value_or("this key");
}

bool OneOf(std::int32_t key, std::initializer_list<std::int32_t> keys) {
  for (const auto k : keys) {
    if (k == key) return true;
  }
  return false;
}

// ASCII digits only, fitting a signed 32-bit integer; from_chars alone would accept a leading minus sign.
std::optional<std::int32_t> ReadDigits(std::string_view text) {
  if (text.empty()) return std::nullopt;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  std::int32_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

std::vector<std::string> Shortcut::Parts(const Shortcut& shortcut,
                                         const std::optional<std::string>& keyName) {
  std::vector<std::string> parts;
  static constexpr std::array<std::pair<Core::Modifiers, const char*>, 4> order{
      {{Win, "Win"}, {Ctrl, "Ctrl"}, {Alt, "Alt"}, {Shift, "Shift"}}};
  for (const auto& [flag, name] : order) {
    if (HasFlag(shortcut.Modifiers, flag)) parts.emplace_back(name);
  }
  if (keyName && !keyName->empty()) {
    parts.push_back(*keyName);
  } else if (auto name = Keys::Name(shortcut.Key)) {
    parts.push_back(std::move(*name));
  } else {
    parts.push_back("Key " + std::to_string(shortcut.Key));
  }
  return parts;
}

std::string Shortcut::Label(const Shortcut& shortcut, const std::optional<std::string>& keyName) {
  std::string label;
  for (const auto& part : Parts(shortcut, keyName)) {
    if (!label.empty()) label += '+';
    label += part;
  }
  return label;
}

std::optional<std::string> Shortcut::Problem(const Shortcut& shortcut, const TypedText& typedText) {
  const auto key = shortcut.Key;
  const auto mods = shortcut.Modifiers;
  if (Keys::IsModifier(key)) return "Add a key to the modifiers.";
  if (key >= 124 && key <= 135) return std::nullopt;  // F13 to F24 type nothing, so any modifiers will do
  if (!HasFlag(mods, Win) && !HasFlag(mods, Ctrl)) {
    return "Use Win or Ctrl with the key, so it doesn't take away a key you type.";
  }
  // Ctrl+Alt is AltGr on many layouts: the combination may be how the user types a character.
  if (mods != (Ctrl | Alt) || !typedText) return std::nullopt;
  const auto typed = typedText(key);
  if (!typed || typed->empty()) return std::nullopt;
  return "On your keyboard Ctrl+Alt+" + NameOrThisKey(key) + " types " + *typed +
         ". Add Win or Shift, or choose another key.";
}

std::optional<std::string> Shortcut::KnownClash(const Shortcut& shortcut) {
  const auto key = shortcut.Key;
  const auto mods = shortcut.Modifiers;
  if (mods == Alt && OneOf(key, {9, 27, 32, 115})) return "Windows uses this for windows.";
  if (mods == (Ctrl | Shift) && key == 27) return "Task Manager uses Ctrl+Shift+Esc.";
  if (mods == Ctrl && key == 27) return "The Start menu uses Ctrl+Esc.";
  if (mods == (Ctrl | Alt) && OneOf(key, {9, 46})) return "Windows uses this.";
  if (mods == (Win | Alt) && key == 32) return "The Command Palette uses Win+Alt+Space.";
  if (mods == (Win | Alt) && key == 77) return "Windows uses Win+Alt+M.";
  if (mods == (Win | Shift) && OneOf(key, {37, 38, 39, 40, 77, 83})) {
    return "Windows uses Win+Shift+" + NameOrThisKey(key) + ".";
  }
  if (mods == (Win | Ctrl) && OneOf(key, {13, 32, 37, 39, 67, 68, 69, 70, 77, 78, 79, 81, 83, 86, 115})) {
    return "Windows uses Win+Ctrl+" + NameOrThisKey(key) + ".";
  }
  if (mods == Win) {
    return "Windows uses most Win+key shortcuts itself, Win+" + NameOrThisKey(key) + " among them.";
  }
  if (mods == Ctrl || mods == (Ctrl | Shift)) return "Most apps use " + Label(shortcut) + " themselves.";
  return std::nullopt;
}

std::string Shortcut::ToStorage(const Shortcut& shortcut) {
  return std::to_string(static_cast<std::uint32_t>(shortcut.Modifiers)) + ":" + std::to_string(shortcut.Key);
}

std::optional<Shortcut> Shortcut::FromStorage(std::optional<std::string_view> text) {
  if (!text) return std::nullopt;
  const auto colon = text->find(':');
  if (colon == std::string_view::npos || text->find(':', colon + 1) != std::string_view::npos) {
    return std::nullopt;
  }
  const auto mods = ReadDigits(text->substr(0, colon));
  const auto key = ReadDigits(text->substr(colon + 1));
  if (!mods || !key || *mods > 15 || *key < 1 || *key > 254) return std::nullopt;
  return Shortcut{*key, static_cast<Core::Modifiers>(*mods)};
}

std::string Shortcut::ToString() const {
  return "Shortcut { Key = " + std::to_string(Key) + ", Modifiers = " + Core::ToString(Modifiers) + " }";
}

}  // namespace Mossquill::Core
