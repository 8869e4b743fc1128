#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "Keys.h"
#include "Shortcut.h"
#include "Support/Printers.h"

namespace Mossquill::Core {
namespace {

constexpr Modifiers None = Modifiers::None;
constexpr Modifiers Alt = Modifiers::Alt;
constexpr Modifiers Ctrl = Modifiers::Ctrl;
constexpr Modifiers Shift = Modifiers::Shift;
constexpr Modifiers Win = Modifiers::Win;

using Texts = std::vector<std::string>;
using MaybeText = std::optional<std::string>;

TEST(Modifiers, HaveTheHotkeyBitValues) {
  EXPECT_EQ(static_cast<unsigned>(Alt), 1u);
  EXPECT_EQ(static_cast<unsigned>(Ctrl), 2u);
  EXPECT_EQ(static_cast<unsigned>(Shift), 4u);
  EXPECT_EQ(static_cast<unsigned>(Win), 8u);
  EXPECT_EQ(static_cast<unsigned>(Win | Ctrl), 10u);
  EXPECT_TRUE(HasFlag(Win | Ctrl, Ctrl));
  EXPECT_FALSE(HasFlag(Win | Ctrl, Alt));
  EXPECT_FALSE(HasFlag(Win, Win | Ctrl));
  auto mods = Win | Ctrl | Shift;
  mods &= ~Ctrl;
  EXPECT_EQ(mods, Win | Shift);
}

TEST(Modifiers, TextNamesTheFlags) {
  EXPECT_EQ(ToString(None), "None");
  EXPECT_EQ(ToString(Win | Ctrl), "Ctrl, Win");
  EXPECT_EQ(ToString(Alt | Ctrl | Shift | Win), "Alt, Ctrl, Shift, Win");
  EXPECT_EQ(ToString(static_cast<Modifiers>(0x4002)), "16386");
}

TEST(Shortcut, StandardIsWinCtrlI) {
  EXPECT_EQ(Shortcut::Standard, (Shortcut{73, Win | Ctrl}));
  EXPECT_EQ(static_cast<unsigned>(Shortcut::Standard.Modifiers), 10u);
  EXPECT_EQ(Shortcut::Standard.ToString(), "Shortcut { Key = 73, Modifiers = Ctrl, Win }");
  EXPECT_NE(Shortcut::Standard, (Shortcut{73, Win}));
  EXPECT_NE(Shortcut::Standard, (Shortcut{74, Win | Ctrl}));
}

TEST(Shortcut, Parts) {
  struct Case {
    Shortcut Value;
    MaybeText KeyName;
    Texts Expected;
  };
  const Case cases[] = {
      {{73, Win | Ctrl}, std::nullopt, {"Win", "Ctrl", "I"}},
      {{65, Ctrl | Shift | Alt | Win}, std::nullopt, {"Win", "Ctrl", "Alt", "Shift", "A"}},
      {{65, Shift | Alt}, std::nullopt, {"Alt", "Shift", "A"}},
      {{124, None}, std::nullopt, {"F13"}},
      {{255, Ctrl}, std::nullopt, {"Ctrl", "Key 255"}},
      {{186, Win}, std::nullopt, {"Win", "Key 186"}},
      {{186, Win}, "Ü", {"Win", "Ü"}},
      {{81, Ctrl}, "A", {"Ctrl", "A"}},  // the caller's layout name wins over the English one
      {{81, Ctrl}, "", {"Ctrl", "Q"}},   // an empty name is no name: never an empty keycap
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Shortcut::Parts(c.Value, c.KeyName), c.Expected) << c.Value.ToString();
  }
}

TEST(Shortcut, LabelJoinsThePartsWithPlus) {
  struct Case {
    Shortcut Value;
    MaybeText KeyName;
    std::string Expected;
  };
  const Case cases[] = {
      {{73, Win | Ctrl}, std::nullopt, "Win+Ctrl+I"},
      {{65, Ctrl | Shift | Alt | Win}, std::nullopt, "Win+Ctrl+Alt+Shift+A"},
      {{124, None}, std::nullopt, "F13"},  // a lone key: no plus before or after it
      {{186, Win}, "Ü", "Win+Ü"},
      {{187, Ctrl}, "+", "Ctrl++"},  // a key named "+" is still a part of its own
      {{255, Alt}, "", "Alt+Key 255"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Shortcut::Label(c.Value, c.KeyName), c.Expected) << c.Value.ToString();
  }
}

TEST(Shortcut, StorageTextRoundTrips) {
  EXPECT_EQ(Shortcut::ToStorage(Shortcut::Standard), "10:73");
  EXPECT_EQ(Shortcut::FromStorage("10:73"), Shortcut::Standard);
  EXPECT_EQ(Shortcut::ToStorage({124, None}), "0:124");
  EXPECT_EQ(Shortcut::ToStorage({254, Win | Ctrl | Alt | Shift}), "15:254");
  for (unsigned bits = 0; bits <= 15; ++bits) {
    for (const std::int32_t key : {1, 65, 124, 254}) {
      const Shortcut value{key, static_cast<Modifiers>(bits)};
      EXPECT_EQ(Shortcut::FromStorage(Shortcut::ToStorage(value)), value) << value.ToString();
    }
  }
}

TEST(Shortcut, FromStorageAcceptsOnlyDigitsInRange) {
  struct Case {
    std::optional<std::string_view> Text;
    std::optional<Shortcut> Expected;
  };
  const Case cases[] = {
      {"10:73", Shortcut{73, Win | Ctrl}},
      {"0:124", Shortcut{124, None}},
      {"15:1", Shortcut{1, Win | Ctrl | Alt | Shift}},
      {"0:254", Shortcut{254, None}},
      {"010:0073", Shortcut{73, Win | Ctrl}},
      // Anything else counts as no stored shortcut.
      {std::nullopt, std::nullopt},
      {"", std::nullopt},
      {"16:73", std::nullopt},
      {"10:0", std::nullopt},
      {"10:255", std::nullopt},
      {"+10:73", std::nullopt},
      {"-0:73", std::nullopt},
      {"10:-73", std::nullopt},
      {"10:73:1", std::nullopt},
      {"10 :73", std::nullopt},
      {" 10:73", std::nullopt},
      {"10:73 ", std::nullopt},
      {"10:73\n", std::nullopt},
      {"10:7 3", std::nullopt},
      {"10", std::nullopt},
      {":73", std::nullopt},
      {"10:", std::nullopt},
      {":", std::nullopt},
      {"10,73", std::nullopt},
      {"0x0A:73", std::nullopt},
      {"1,0:73", std::nullopt},
      {"10:4294967369", std::nullopt},  // 2^32 + 73 must not wrap round to 73
      {"10:2147483648", std::nullopt},
      {"99999999999999999999:73", std::nullopt},
      {"\xd9\xa1\xd9\xa0:73", std::nullopt},  // Arabic-Indic digits 1 0
      {"10\xef\xbc\x9a"
       "73",
       std::nullopt},  // full-width colon
      {std::string_view("10:7\0"
                        "3",
                        5),
       std::nullopt},
      {"Win+Ctrl+I", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Shortcut::FromStorage(c.Text), c.Expected) << (c.Text ? std::string(*c.Text) : "(absent)");
  }
}

// What Ctrl+Alt (AltGr) types on a German keyboard; keys absent here type nothing.
MaybeText GermanAltGr(std::int32_t key) {
  static const std::map<std::int32_t, std::string> typed{
      {'Q', "@"}, {'E', "€"}, {'M', "µ"}, {'2', "²"}, {'3', "³"},  {'7', "{"},
      {'8', "["}, {'9', "]"}, {'0', "}"}, {187, "~"}, {219, "\\"}, {226, "|"},
  };
  const auto found = typed.find(key);
  if (found == typed.end()) return std::nullopt;
  return found->second;
}

TEST(Shortcut, ProblemWithoutLayout) {
  const std::string winOrCtrl = "Use Win or Ctrl with the key, so it doesn't take away a key you type.";
  struct Case {
    Shortcut Value;
    MaybeText Expected;
  };
  const Case cases[] = {
      {{17, Ctrl}, "Add a key to the modifiers."},
      {{16, None}, "Add a key to the modifiers."},
      {{91, Win | Ctrl}, "Add a key to the modifiers."},
      {{165, Ctrl | Alt}, "Add a key to the modifiers."},
      {{124, None}, std::nullopt},
      {{135, Shift}, std::nullopt},
      {{123, None}, winOrCtrl},  // F12 is not in the free range
      {{136, Alt}, winOrCtrl},
      {{75, Alt | Shift}, winOrCtrl},
      {{65, None}, winOrCtrl},
      {{77, Alt}, winOrCtrl},
      {{75, Win}, std::nullopt},
      {{75, Ctrl}, std::nullopt},
      {{81, Ctrl | Alt}, std::nullopt},  // no typed-text function to ask
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Shortcut::Problem(c.Value), c.Expected) << c.Value.ToString();
    EXPECT_EQ(Shortcut::Problem(c.Value, nullptr), c.Expected) << c.Value.ToString();
  }
}

TEST(Shortcut, ProblemOnGermanLayout) {
  struct Case {
    Shortcut Value;
    MaybeText Expected;
  };
  const Case cases[] = {
      {{81, Ctrl | Alt}, "On your keyboard Ctrl+Alt+Q types @. Add Win or Shift, or choose another key."},
      {{69, Ctrl | Alt}, "On your keyboard Ctrl+Alt+E types €. Add Win or Shift, or choose another key."},
      {{77, Ctrl | Alt}, "On your keyboard Ctrl+Alt+M types µ. Add Win or Shift, or choose another key."},
      {{55, Ctrl | Alt}, "On your keyboard Ctrl+Alt+7 types {. Add Win or Shift, or choose another key."},
      {{50, Ctrl | Alt}, "On your keyboard Ctrl+Alt+2 types ². Add Win or Shift, or choose another key."},
      {{219, Ctrl | Alt},
       "On your keyboard Ctrl+Alt+this key types \\. Add Win or Shift, or choose another key."},
      {{226, Ctrl | Alt},
       "On your keyboard Ctrl+Alt+this key types |. Add Win or Shift, or choose another key."},
      {{81, Ctrl | Alt | Shift}, std::nullopt},
      {{81, Win | Ctrl | Alt}, std::nullopt},
      {{81, Ctrl}, std::nullopt},
      {{65, Ctrl | Alt}, std::nullopt},  // types nothing on this layout
      {{81, Alt}, "Use Win or Ctrl with the key, so it doesn't take away a key you type."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Shortcut::Problem(c.Value, GermanAltGr), c.Expected) << c.Value.ToString();
  }
}

TEST(Shortcut, ProblemAsksTheLayoutOnlyForCtrlAlt) {
  std::vector<std::int32_t> asked;
  const Shortcut::TypedText typed = [&](std::int32_t key) -> MaybeText {
    asked.push_back(key);
    return "x";
  };
  EXPECT_EQ(Shortcut::Problem({124, Ctrl | Alt}, typed), std::nullopt);  // F13 is always free
  EXPECT_EQ(Shortcut::Problem({18, Ctrl | Alt}, typed), "Add a key to the modifiers.");
  EXPECT_EQ(Shortcut::Problem({75, Win | Ctrl}, typed), std::nullopt);
  EXPECT_TRUE(asked.empty());
  EXPECT_TRUE(Shortcut::Problem({75, Ctrl | Alt}, typed).has_value());
  EXPECT_EQ(asked, std::vector<std::int32_t>{75});

  const Shortcut::TypedText empty = [](std::int32_t) -> MaybeText { return std::string(); };
  EXPECT_EQ(Shortcut::Problem({75, Ctrl | Alt}, empty), std::nullopt);
}

TEST(Shortcut, KnownClash) {
  struct Case {
    Shortcut Value;
    MaybeText Expected;
  };
  const std::string windows = "Windows uses this for windows.";
  const Case cases[] = {
      {{9, Alt}, windows},
      {{27, Alt}, windows},
      {{32, Alt}, windows},
      {{115, Alt}, windows},
      {{65, Alt}, std::nullopt},
      {{27, Ctrl | Shift}, "Task Manager uses Ctrl+Shift+Esc."},
      {{27, Ctrl}, "The Start menu uses Ctrl+Esc."},
      {{9, Ctrl | Alt}, "Windows uses this."},
      {{46, Ctrl | Alt}, "Windows uses this."},
      {{81, Ctrl | Alt}, std::nullopt},
      {{32, Win | Alt}, "The Command Palette uses Win+Alt+Space."},
      {{77, Win | Alt}, "Windows uses Win+Alt+M."},
      {{75, Win | Alt}, std::nullopt},
      {{37, Win | Shift}, "Windows uses Win+Shift+Left."},
      {{40, Win | Shift}, "Windows uses Win+Shift+Down."},
      {{83, Win | Shift}, "Windows uses Win+Shift+S."},
      {{77, Win | Shift}, "Windows uses Win+Shift+M."},
      {{75, Win | Shift}, std::nullopt},
      {{39, Win | Ctrl}, "Windows uses Win+Ctrl+Right."},
      {{13, Win | Ctrl}, "Windows uses Win+Ctrl+Enter."},
      {{70, Win | Ctrl}, "Windows uses Win+Ctrl+F."},
      {{115, Win | Ctrl}, "Windows uses Win+Ctrl+F4."},
      {{86, Win | Ctrl}, "Windows uses Win+Ctrl+V."},
      {{38, Win | Ctrl}, std::nullopt},
      {{73, Win | Ctrl}, std::nullopt},
      {{83, Win | Ctrl | Shift}, std::nullopt},
      {{75, Win}, "Windows uses most Win+key shortcuts itself, Win+K among them."},
      {{186, Win}, "Windows uses most Win+key shortcuts itself, Win+this key among them."},
      {{75, Ctrl | Shift}, "Most apps use Ctrl+Shift+K themselves."},
      {{75, Ctrl}, "Most apps use Ctrl+K themselves."},
      {{186, Ctrl}, "Most apps use Ctrl+Key 186 themselves."},
      {{75, Ctrl | Alt | Shift}, std::nullopt},
      {{75, Shift}, std::nullopt},
      {{124, None}, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Shortcut::KnownClash(c.Value), c.Expected) << c.Value.ToString();
  }
}

TEST(Keys, Names) {
  struct Case {
    std::int32_t Key;
    MaybeText Expected;
  };
  const Case cases[] = {
      {8, "Backspace"},    {9, "Tab"},          {13, "Enter"},       {27, "Esc"},
      {32, "Space"},       {33, "Page Up"},     {34, "Page Down"},   {35, "End"},
      {36, "Home"},        {37, "Left"},        {38, "Up"},          {39, "Right"},
      {40, "Down"},        {45, "Insert"},      {46, "Delete"},      {48, "0"},
      {57, "9"},           {65, "A"},           {90, "Z"},           {96, "Num 0"},
      {97, "Num 1"},       {105, "Num 9"},      {112, "F1"},         {123, "F12"},
      {124, "F13"},        {135, "F24"},        {0, std::nullopt},   {7, std::nullopt},
      {10, std::nullopt},  {47, std::nullopt},  {58, std::nullopt},  {64, std::nullopt},
      {91, std::nullopt},  {106, std::nullopt}, {111, std::nullopt}, {136, std::nullopt},
      {186, std::nullopt}, {255, std::nullopt}, {-65, std::nullopt}, {65 + 256, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Keys::Name(c.Key), c.Expected) << c.Key;
  }
}

TEST(Keys, IsModifier) {
  for (const std::int32_t key : {16, 17, 18, 91, 92, 160, 161, 162, 163, 164, 165}) {
    EXPECT_TRUE(Keys::IsModifier(key)) << key;
  }
  // Caps Lock, the menu key, the neighbours of each range.
  for (const std::int32_t key : {0, 15, 19, 20, 90, 93, 159, 166, 73, 255, -16}) {
    EXPECT_FALSE(Keys::IsModifier(key)) << key;
  }
}

}  // namespace
}  // namespace Mossquill::Core
