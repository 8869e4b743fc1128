#pragma once

#include <cstdint>
#include <string_view>

namespace Mossquill {

// Windows virtual-key codes of X keys (X key codes are the Linux input codes plus 8). Keys that type no
// character are known by their keysym; letters by the letter they type; digits and punctuation by their
// place on the keyboard, as the system's own layouts number them (US places unless a layout numbers its
// keys differently). Each key also has its set-1 scan code.
class VirtualKeys {
 public:
  // Keys that type no character, Space and the keypad: the virtual key of a keysym, or 0.
  static std::uint32_t OfKeySym(std::uint32_t keysym);
  // A-Z for Latin letters (either case), the punctuation keys that every layout numbers by what they type
  // (comma, full stop, minus, plus), else 0.
  static std::uint32_t OfCharacter(char32_t character);
  // Digits by their place in the top row ("AE01" is 1), function keys by theirs ("FK13" is F13);
  // punctuation by place on the named XKB layout ("de", "de(nodeadkeys)"), US places for layouts without
  // their own; 0 elsewhere.
  static std::uint32_t OfPlace(std::string_view keyName, std::string_view layout);
  // The US letter at a place, for layouts whose letters are not Latin; 0 elsewhere.
  static std::uint32_t LetterOfPlace(std::string_view keyName);

  // The left/right-neutral key of a left or right modifier (left Shift gives Shift), else the key itself.
  static std::uint32_t Neutral(std::uint32_t virtualKey);
  // The left key of a neutral modifier (Shift gives left Shift), else the key itself.
  static std::uint32_t Sided(std::uint32_t virtualKey);

  // Set-1 scan code of an X key code (without the E0 prefix of extended keys), or 0.
  static std::uint32_t ScanCode(std::uint32_t keyCode, bool* extended = nullptr);
  // The X key code of a scan code, the key without E0 first; 0 for none.
  static std::uint32_t KeyCodeOfScan(std::uint32_t scanCode, bool extended);
};

}  // namespace Mossquill
