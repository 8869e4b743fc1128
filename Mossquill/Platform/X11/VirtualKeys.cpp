/*
 * Translates between XKB key descriptions and Windows virtual-key codes and scan codes, using only
 * constant tables. Keysyms of named keys and a few characters map directly, while key places
 * (four-letter XKB names such as "AD01") map through digit and function rules first and then
 * through a punctuation table picked from the layout's code. Sided and neutral modifier codes
 * convert both ways. ScanCode and KeyCodeOfScan are inverses over the main block, F13–F24 and the
 * extended keys, and carry the extended-key mark in a flag.
 */
#include "Platform/X11/VirtualKeys.h"

#include <xkbcommon/xkbcommon-keysyms.h>

#include <array>
#include <utility>

#include "Platform/Windowing/WindowsNumbers.h"

namespace Mossquill {

namespace {

constexpr std::uint32_t InputOffset = 8;  // X key code = input code + 8

struct Place {
  std::string_view Name;
  std::uint32_t Key;
};

// Each entry gives the virtual key for an XKB place name on the layouts that are not German.
constexpr Place UsPlaces[] = {
    {"TLDE", VirtualKey::Oem3},      {"AE11", VirtualKey::OemMinus}, {"AE12", VirtualKey::OemPlus},
    {"AD11", VirtualKey::Oem4},      {"AD12", VirtualKey::Oem6},     {"BKSL", VirtualKey::Oem5},
    {"AC10", VirtualKey::Oem1},      {"AC11", VirtualKey::Oem7},     {"AB08", VirtualKey::OemComma},
    {"AB09", VirtualKey::OemPeriod}, {"AB10", VirtualKey::Oem2},     {"LSGT", VirtualKey::Oem102},
};

// German layouts number their punctuation keys after the characters of their own places.
constexpr Place GermanPlaces[] = {
    {"TLDE", VirtualKey::Oem5},      {"AE11", VirtualKey::Oem4},     {"AE12", VirtualKey::Oem6},
    {"AD11", VirtualKey::Oem1},      {"AD12", VirtualKey::OemPlus},  {"BKSL", VirtualKey::Oem2},
    {"AC10", VirtualKey::Oem3},      {"AC11", VirtualKey::Oem7},     {"AB08", VirtualKey::OemComma},
    {"AB09", VirtualKey::OemPeriod}, {"AB10", VirtualKey::OemMinus}, {"LSGT", VirtualKey::Oem102},
};

// Each row is a place prefix and the QWERTY letters of its positions 01 upwards.
constexpr std::string_view UsLetterRows[][2] = {
    {"AD", "QWERTYUIOP"},
    {"AC", "ASDFGHJKL"},
    {"AB", "ZXCVBNM"},
};

// Extended keys: input code, scan code without E0.
constexpr std::pair<std::uint32_t, std::uint32_t> ExtendedKeys[] = {
    {96, 0x1C},  {97, 0x1D},  {98, 0x35},  {99, 0x37},  {100, 0x38}, {102, 0x47},
    {103, 0x48}, {104, 0x49}, {105, 0x4B}, {106, 0x4D}, {107, 0x4F}, {108, 0x50},
    {109, 0x51}, {110, 0x52}, {111, 0x53}, {125, 0x5B}, {126, 0x5C}, {127, 0x5D},
};

// F13 to F24: input codes 183 to 194.
constexpr std::uint32_t HighFunctionScans[] = {0x64, 0x65, 0x66, 0x67, 0x68, 0x69,
                                               0x6A, 0x6B, 0x6C, 0x6D, 0x6E, 0x76};

// Drops a variant in parentheses: "de(nodeadkeys)" gives "de".
std::string_view LayoutCode(std::string_view layout) {
  auto variant = layout.find('(');
  return variant == std::string_view::npos ? layout : layout.substr(0, variant);
}

}  // namespace

std::uint32_t VirtualKeys::OfKeySym(std::uint32_t keysym) {
  // Both ranges are contiguous in keysyms and in virtual keys, so an offset maps them: F5 gives
  // 0x70 + 4 = 0x74.
  if (keysym >= XKB_KEY_F1 && keysym <= XKB_KEY_F24) return VirtualKey::F1 + (keysym - XKB_KEY_F1);
  if (keysym >= XKB_KEY_KP_0 && keysym <= XKB_KEY_KP_9) return VirtualKey::Numpad0 + (keysym - XKB_KEY_KP_0);
  switch (keysym) {
    case XKB_KEY_BackSpace:
      return VirtualKey::Back;
    case XKB_KEY_Tab:
    case XKB_KEY_ISO_Left_Tab:
      return VirtualKey::Tab;
    case XKB_KEY_Clear:
      return VirtualKey::Clear;
    case XKB_KEY_Return:
    case XKB_KEY_KP_Enter:
      return VirtualKey::Return;
    case XKB_KEY_Pause:
      return VirtualKey::Pause;
    case XKB_KEY_Caps_Lock:
      return VirtualKey::CapsLock;
    case XKB_KEY_Escape:
      return VirtualKey::Escape;
    case XKB_KEY_space:
      return VirtualKey::Space;
    case XKB_KEY_Prior:
      return VirtualKey::PageUp;
    case XKB_KEY_Next:
      return VirtualKey::PageDown;
    case XKB_KEY_End:
      return VirtualKey::End;
    case XKB_KEY_Home:
      return VirtualKey::Home;
    case XKB_KEY_Left:
      return VirtualKey::Left;
    case XKB_KEY_Up:
      return VirtualKey::Up;
    case XKB_KEY_Right:
      return VirtualKey::Right;
    case XKB_KEY_Down:
      return VirtualKey::Down;
    case XKB_KEY_Print:
      return VirtualKey::PrintScreen;
    case XKB_KEY_Insert:
      return VirtualKey::Insert;
    case XKB_KEY_Delete:
      return VirtualKey::Delete;
    case XKB_KEY_Help:
      return VirtualKey::Help;
    case XKB_KEY_Super_L:
      return VirtualKey::LeftWin;
    case XKB_KEY_Super_R:
      return VirtualKey::RightWin;
    case XKB_KEY_Menu:
      return VirtualKey::Applications;
    case XKB_KEY_KP_Multiply:
      return VirtualKey::Multiply;
    case XKB_KEY_KP_Add:
      return VirtualKey::Add;
    case XKB_KEY_KP_Separator:
      return VirtualKey::Separator;
    case XKB_KEY_KP_Subtract:
      return VirtualKey::Subtract;
    case XKB_KEY_KP_Decimal:
      return VirtualKey::Decimal;
    case XKB_KEY_KP_Divide:
      return VirtualKey::Divide;
    case XKB_KEY_Num_Lock:
      return VirtualKey::NumLock;
    case XKB_KEY_Scroll_Lock:
      return VirtualKey::ScrollLock;
    case XKB_KEY_Shift_L:
      return VirtualKey::LeftShift;
    case XKB_KEY_Shift_R:
      return VirtualKey::RightShift;
    case XKB_KEY_Control_L:
      return VirtualKey::LeftControl;
    case XKB_KEY_Control_R:
      return VirtualKey::RightControl;
    case XKB_KEY_Alt_L:
    case XKB_KEY_Meta_L:
      return VirtualKey::LeftAlt;
    case XKB_KEY_Alt_R:
    case XKB_KEY_Meta_R:
    // The third-level shift (AltGr) is reported as right Alt; any keysym not listed gives 0.
    case XKB_KEY_ISO_Level3_Shift:
      return VirtualKey::RightAlt;
    default:
      return 0;
  }
}

std::uint32_t VirtualKeys::OfCharacter(char32_t c) {
  // Both cases give the upper-case code, so 'q' and 'Q' both give 'Q'.
  if (c >= U'a' && c <= U'z') return 'A' + (c - U'a');
  if (c >= U'A' && c <= U'Z') return 'A' + (c - U'A');
  switch (c) {
    // Only these four punctuation characters have codes that do not depend on the layout.
    case U',':
      return VirtualKey::OemComma;
    case U'.':
      return VirtualKey::OemPeriod;
    case U'-':
      return VirtualKey::OemMinus;
    case U'+':
      return VirtualKey::OemPlus;
    default:
      return 0;
  }
}

std::uint32_t VirtualKeys::OfPlace(std::string_view keyName, std::string_view layout) {
  // Number-row places: "AE05" gives '5' and "AE10" gives '0'; "AE11" and "AE12" fall through to
  // the punctuation table.
  if (keyName.size() == 4 && keyName.starts_with("AE") && keyName[2] >= '0' && keyName[2] <= '1') {
    int number = (keyName[2] - '0') * 10 + (keyName[3] - '0');
    if (number >= 1 && number <= 9) return '0' + number;
    if (number == 10) return '0';
  }
  // F13 to F24 type media and touchpad keysyms in XKB; their places still name them.
  if (keyName.size() == 4 && keyName.starts_with("FK") && keyName[2] >= '0' && keyName[2] <= '2') {
    int number = (keyName[2] - '0') * 10 + (keyName[3] - '0');
    // Example: "FK13" gives F1 + 12, which is F13 (0x7C); "FK00" falls through.
    if (number >= 1 && number <= 24) return VirtualKey::F1 + (number - 1);
  }
  auto code = LayoutCode(layout);
  // Austrian and German layouts share the German numbering, and every other layout code uses the
  // US table.
  const auto& places = (code == "de" || code == "at") ? GermanPlaces : UsPlaces;
  for (const auto& place : places) {
    if (place.Name == keyName) return place.Key;
  }
  // The key beside Enter on ISO keyboards shares the backslash key's place.
  if (keyName == "AC12") return OfPlace("BKSL", layout);
  return 0;
}

std::uint32_t VirtualKeys::LetterOfPlace(std::string_view keyName) {
  if (keyName.size() != 4) return 0;
  for (const auto& row : UsLetterRows) {
    if (keyName.substr(0, 2) != row[0]) continue;
    int number = (keyName[2] - '0') * 10 + (keyName[3] - '0');
    // Example: "AC03" gives 'D'; "AB08" is past the 7 letters of its row and gives 0.
    if (number >= 1 && number <= static_cast<int>(row[1].size())) return row[1][number - 1];
  }
  return 0;
}

std::uint32_t VirtualKeys::Neutral(std::uint32_t vk) {
  if (vk >= VirtualKey::LeftShift && vk <= VirtualKey::RightAlt) {
    // The sided codes come in left/right pairs, so halving the offset picks the neutral key:
    // LeftControl 0xA2 gives 0x10 + 1 = Control.
    return VirtualKey::Shift + (vk - VirtualKey::LeftShift) / 2;
  }
  return vk;
}

std::uint32_t VirtualKeys::Sided(std::uint32_t vk) {
  if (vk >= VirtualKey::Shift && vk <= VirtualKey::Alt)
    return VirtualKey::LeftShift + (vk - VirtualKey::Shift) * 2;
  return vk;
}

std::uint32_t VirtualKeys::ScanCode(std::uint32_t keyCode, bool* extended) {
  // The flag may be null; when given, it is reset first so that every path below leaves it
  // defined.
  if (extended) *extended = false;
  if (keyCode < InputOffset) return 0;
  auto input = keyCode - InputOffset;
  // Example: X key code 36 is input 28, which gives scan code 28 (0x1C) without the extended flag.
  if (input >= 1 && input <= 88) return input;  // the main block: input codes are set-1 codes
  // Input 183 gives 0x64 and input 194 gives 0x76.
  if (input >= 183 && input <= 194) return HighFunctionScans[input - 183];
  // An input code listed here gives its scan code with the extended flag set, for example input 96
  // gives 0x1C, extended.
  for (auto [code, scan] : ExtendedKeys) {
    if (code == input) {
      if (extended) *extended = true;
      return scan;
    }
  }
  return 0;
}

std::uint32_t VirtualKeys::KeyCodeOfScan(std::uint32_t scanCode, bool extended) {
  if (!extended) {
    // Reverses ScanCode for the main block and F13–F24: scan 0x64 gives 183 + 0 + 8 = 191.
    if (scanCode >= 1 && scanCode <= 88) return scanCode + InputOffset;
    for (std::uint32_t i = 0; i < std::size(HighFunctionScans); ++i) {
      if (HighFunctionScans[i] == scanCode) return 183 + i + InputOffset;
    }
    return 0;
  }
  // With the flag set, only the extended table is searched, so scan 0x1C gives 96 + 8 = 104 here
  // but 36 without the flag.
  for (auto [code, scan] : ExtendedKeys) {
    if (scan == scanCode) return code + InputOffset;
  }
  return 0;
}

}  // namespace Mossquill
