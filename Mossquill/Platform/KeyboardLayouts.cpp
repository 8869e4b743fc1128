#include "Platform/KeyboardLayouts.h"

#include <mutex>
#include <optional>

namespace Mossquill {

namespace {

// One key of a layout: its virtual key, its set-1 scan code, and what it types alone, with Shift and with
// AltGr (Ctrl+Alt). 0 means nothing.
struct KeyDef {
  std::uint32_t VirtualKey;
  std::uint32_t ScanCode;
  char16_t Normal = 0;
  char16_t Shifted = 0;
  char16_t AltGr = 0;
  bool DeadNormal = false;
  bool DeadShifted = false;
};

struct Layout {
  std::string Name;
  LayoutHandle Handle;
  std::vector<KeyDef> Keys;
};

// Scan codes of the letter keys, A to Z, on the US key positions.
constexpr std::uint32_t LetterScanCodes[26] = {0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22, 0x23, 0x17,
                                               0x24, 0x25, 0x26, 0x32, 0x31, 0x18, 0x19, 0x10, 0x13,
                                               0x1F, 0x14, 0x16, 0x2F, 0x11, 0x2D, 0x15, 0x2C};
constexpr std::uint32_t DigitScanCodes[10] = {0x0B, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A};

// Keys that type the same everywhere, and the modifiers (generic ones first, so a scan code maps back to
// them).
void AddCommonKeys(std::vector<KeyDef>& keys) {
  keys.push_back({0x08, 0x0E, u'\b', u'\b'});
  keys.push_back({0x09, 0x0F, u'\t', u'\t'});
  keys.push_back({0x0D, 0x1C, u'\r', u'\r'});
  keys.push_back({0x1B, 0x01, 0x1B, 0x1B});
  keys.push_back({0x20, 0x39, u' ', u' '});
  for (std::uint32_t i = 0; i < 10; ++i) keys.push_back({0x70 + i, 0x3B + i});
  keys.push_back({0x7A, 0x57});
  keys.push_back({0x7B, 0x58});
  keys.push_back({0x10, 0x2A});
  keys.push_back({0x11, 0x1D});
  keys.push_back({0x12, 0x38});
  keys.push_back({0xA0, 0x2A});
  keys.push_back({0xA1, 0x36});
  keys.push_back({0xA2, 0x1D});
  keys.push_back({0xA3, 0x1D});
  keys.push_back({0xA4, 0x38});
  keys.push_back({0xA5, 0x38});
  keys.push_back({0x5B, 0x5B});
  keys.push_back({0x5C, 0x5C});
}

Layout UsLayout() {
  Layout layout{"us", LayoutHandle{0x04090409}, {}};
  auto& keys = layout.Keys;
  for (int i = 0; i < 26; ++i) {
    keys.push_back({static_cast<std::uint32_t>('A' + i), LetterScanCodes[i], static_cast<char16_t>(u'a' + i),
                    static_cast<char16_t>(u'A' + i)});
  }
  const char16_t shiftedDigits[] = u")!@#$%^&*(";
  for (int i = 0; i < 10; ++i) {
    keys.push_back({static_cast<std::uint32_t>('0' + i), DigitScanCodes[i], static_cast<char16_t>(u'0' + i),
                    shiftedDigits[i]});
  }
  keys.push_back({0xBA, 0x27, u';', u':'});
  keys.push_back({0xBB, 0x0D, u'=', u'+'});
  keys.push_back({0xBC, 0x33, u',', u'<'});
  keys.push_back({0xBD, 0x0C, u'-', u'_'});
  keys.push_back({0xBE, 0x34, u'.', u'>'});
  keys.push_back({0xBF, 0x35, u'/', u'?'});
  keys.push_back({0xC0, 0x29, u'`', u'~'});
  keys.push_back({0xDB, 0x1A, u'[', u'{'});
  keys.push_back({0xDC, 0x2B, u'\\', u'|'});
  keys.push_back({0xDD, 0x1B, u']', u'}'});
  keys.push_back({0xDE, 0x28, u'\'', u'"'});
  keys.push_back({0xE2, 0x56, u'\\', u'|'});
  AddCommonKeys(keys);
  return layout;
}

Layout GermanLayout() {
  Layout layout{"de", LayoutHandle{0x04070407}, {}};
  auto& keys = layout.Keys;
  for (int i = 0; i < 26; ++i) {
    char letter = static_cast<char>('A' + i);
    // QWERTZ: Y and Z trade places.
    std::uint32_t scan = LetterScanCodes[i];
    if (letter == 'Y') scan = 0x2C;
    if (letter == 'Z') scan = 0x15;
    char16_t altGr = letter == 'Q' ? u'@' : letter == 'E' ? u'\u20AC' : letter == 'M' ? u'\u00B5' : 0;
    keys.push_back({static_cast<std::uint32_t>(letter), scan, static_cast<char16_t>(u'a' + i),
                    static_cast<char16_t>(u'A' + i), altGr});
  }
  const char16_t shiftedDigits[] = u"=!\"\u00A7$%&/()";
  const char16_t altGrDigits[] = {u'}', 0, u'\u00B2', u'\u00B3', 0, 0, 0, u'{', u'[', u']'};
  for (int i = 0; i < 10; ++i) {
    keys.push_back({static_cast<std::uint32_t>('0' + i), DigitScanCodes[i], static_cast<char16_t>(u'0' + i),
                    shiftedDigits[i], altGrDigits[i]});
  }
  keys.push_back({0xBA, 0x1A, u'\u00FC', u'\u00DC'});
  keys.push_back({0xBB, 0x1B, u'+', u'*', u'~'});
  keys.push_back({0xBC, 0x33, u',', u';'});
  keys.push_back({0xBD, 0x35, u'-', u'_'});
  keys.push_back({0xBE, 0x34, u'.', u':'});
  keys.push_back({0xBF, 0x2B, u'#', u'\''});
  keys.push_back({0xC0, 0x27, u'\u00F6', u'\u00D6'});
  keys.push_back({0xDB, 0x0C, u'\u00DF', u'?', u'\\'});
  keys.push_back({0xDC, 0x29, u'^', u'\u00B0', 0, true, false});
  keys.push_back({0xDD, 0x0D, u'\u00B4', u'`', 0, true, true});
  keys.push_back({0xDE, 0x28, u'\u00E4', u'\u00C4'});
  keys.push_back({0xE2, 0x56, u'<', u'>', u'|'});
  AddCommonKeys(keys);
  return layout;
}

struct Layouts {
  std::mutex Lock;
  std::vector<Layout> All{UsLayout(), GermanLayout()};
  std::size_t Current = 0;
};

Layouts& State() {
  static Layouts layouts;
  return layouts;
}

const Layout* Resolve(LayoutHandle handle) {
  auto& layouts = State();
  std::lock_guard lock(layouts.Lock);
  if (handle == LayoutHandle{}) return &layouts.All[layouts.Current];
  for (const auto& layout : layouts.All) {
    if (layout.Handle == handle) return &layout;
  }
  return nullptr;
}

const KeyDef* ByVirtualKey(const Layout& layout, std::uint32_t vk) {
  for (const auto& key : layout.Keys) {
    if (key.VirtualKey == vk) return &key;
  }
  return nullptr;
}

bool IsLeftRight(std::uint32_t vk) {
  return vk >= 0xA0 && vk <= 0xA5;
}
bool IsGenericModifier(std::uint32_t vk) {
  return vk >= 0x10 && vk <= 0x12;
}

bool Down(const std::uint8_t* state, std::initializer_list<std::uint32_t> keys) {
  for (auto key : keys) {
    if (state[key] & 0x80) return true;
  }
  return false;
}

bool IsLetter(std::uint32_t vk) {
  return vk >= 'A' && vk <= 'Z';
}

}  // namespace

std::vector<std::string> KeyboardLayouts::Names() {
  auto& layouts = State();
  std::lock_guard lock(layouts.Lock);
  std::vector<std::string> names;
  for (const auto& layout : layouts.All) names.push_back(layout.Name);
  return names;
}

bool KeyboardLayouts::Select(std::string_view name) {
  auto& layouts = State();
  std::lock_guard lock(layouts.Lock);
  for (std::size_t i = 0; i < layouts.All.size(); ++i) {
    if (layouts.All[i].Name == name) {
      layouts.Current = i;
      return true;
    }
  }
  return false;
}

std::string KeyboardLayouts::Current() {
  auto& layouts = State();
  std::lock_guard lock(layouts.Lock);
  return layouts.All[layouts.Current].Name;
}

LayoutHandle KeyboardLayouts::Get(std::uint32_t) {
  auto& layouts = State();
  std::lock_guard lock(layouts.Lock);
  return layouts.All[layouts.Current].Handle;
}

std::uint32_t KeyboardLayouts::MapVirtualKey(std::uint32_t code, std::uint32_t mapType, LayoutHandle handle) {
  const auto* layout = Resolve(handle);
  if (!layout) return 0;
  switch (mapType) {
    case VirtualKeyToScanCode: {
      const auto* key = ByVirtualKey(*layout, code);
      return key ? key->ScanCode : 0;
    }
    case ScanCodeToVirtualKey:
    case ScanCodeToVirtualKeyEx:
      for (const auto& key : layout->Keys) {
        if (key.ScanCode != code) continue;
        if (mapType == ScanCodeToVirtualKeyEx && IsGenericModifier(key.VirtualKey)) continue;
        // Without telling left from right, a modifier's scan code gives the generic modifier.
        if (mapType == ScanCodeToVirtualKey && IsLeftRight(key.VirtualKey))
          return 0x10 + (key.VirtualKey - 0xA0) / 2;
        return key.VirtualKey;
      }
      return 0;
    case VirtualKeyToCharacter: {
      const auto* key = ByVirtualKey(*layout, code);
      if (!key || !key->Normal) return 0;
      std::uint32_t c = IsLetter(code) ? key->Shifted : key->Normal;
      return key->DeadNormal ? (c | DeadKeyBit) : c;
    }
    default:
      return 0;
  }
}

int KeyboardLayouts::ToUnicode(std::uint32_t virtualKey, std::uint32_t, const std::uint8_t* state,
                               char16_t* buffer, int bufferSize, std::uint32_t, LayoutHandle handle) {
  const auto* layout = Resolve(handle);
  if (!layout || !state || !buffer || bufferSize < 1 || virtualKey > 0xFF) return 0;
  const auto* key = ByVirtualKey(*layout, virtualKey);
  if (!key) return 0;
  bool shift = Down(state, {0x10, 0xA0, 0xA1});
  bool ctrl = Down(state, {0x11, 0xA2, 0xA3});
  bool alt = Down(state, {0x12, 0xA4, 0xA5});

  char16_t c = 0;
  bool dead = false;
  if (ctrl && alt) {
    c = key->AltGr;
  } else if (ctrl) {
    if (IsLetter(virtualKey)) c = static_cast<char16_t>(virtualKey - 'A' + 1);
    if (key->Normal == u'[') c = 0x1B;
    if (key->Normal == u'\\') c = 0x1C;
    if (key->Normal == u']') c = 0x1D;
  } else if (shift) {
    c = key->Shifted;
    dead = key->DeadShifted;
  } else {
    c = key->Normal;
    dead = key->DeadNormal;
  }
  if (!c) return 0;
  buffer[0] = c;
  return dead ? -1 : 1;
}

}  // namespace Mossquill
