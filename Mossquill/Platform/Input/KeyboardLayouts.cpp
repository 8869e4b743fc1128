#include "Platform/Input/KeyboardLayouts.h"

#include <xcb/xcb.h>
#include <xkbcommon/xkbcommon-x11.h>
#include <xkbcommon/xkbcommon.h>

#include <array>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "Platform/Windowing/WindowsNumbers.h"
#include "Platform/X11/VirtualKeys.h"
#include "Platform/X11/X11Display.h"

namespace Mossquill {

namespace {

constexpr std::string_view DefaultName = "us";
constexpr std::uintptr_t FirstHandle = 0x10000;

struct KeymapDeleter {
  void operator()(xkb_keymap* keymap) const { xkb_keymap_unref(keymap); }
};
struct StateDeleter {
  void operator()(xkb_state* state) const { xkb_state_unref(state); }
};
using Keymap = std::shared_ptr<xkb_keymap>;
using State = std::unique_ptr<xkb_state, StateDeleter>;

// One group of one keymap, with its keys numbered as virtual keys.
struct Layout {
  std::string Name;
  LayoutHandle Handle{};
  Keymap Map;
  xkb_layout_index_t Group = 0;
  std::array<std::uint32_t, 256> KeyOfVirtual{};  // X key code by virtual key
  std::array<std::uint32_t, 256> VirtualOfKey{};  // virtual key by X key code
  xkb_keycode_t ShiftKey = 0;
  xkb_keycode_t LevelThreeKey = 0;  // AltGr
};

struct Layouts {
  std::mutex Lock;
  xkb_context* Context = nullptr;
  std::vector<std::shared_ptr<Layout>> All;  // never dropped, so every handle given out stays valid
  std::map<std::string, std::shared_ptr<Layout>> Named;
  std::optional<std::string> Chosen;
  Keymap DisplayMap;
  std::string DisplayNames;  // the display's layouts and variants, comma-separated, as "layouts|variants"
  std::map<xkb_layout_index_t, std::shared_ptr<Layout>> DisplayGroups;
  bool XkbReady = false;
  std::int32_t Device = -1;
};

Layouts& Shared() {
  static Layouts layouts;
  return layouts;
}

xkb_context* Context(Layouts& layouts) {
  if (!layouts.Context) {
    layouts.Context = xkb_context_new(XKB_CONTEXT_NO_ENVIRONMENT_NAMES);
    // An unknown layout name is an answer, not a message for the console.
    if (layouts.Context) xkb_context_set_log_level(layouts.Context, XKB_LOG_LEVEL_CRITICAL);
  }
  return layouts.Context;
}

xkb_layout_index_t GroupOfKey(xkb_keymap* keymap, xkb_keycode_t key, xkb_layout_index_t group) {
  auto count = xkb_keymap_num_layouts_for_key(keymap, key);
  return group < count ? group : 0;
}

xkb_keysym_t SymAt(xkb_keymap* keymap, xkb_keycode_t key, xkb_layout_index_t group, xkb_level_index_t level) {
  const xkb_keysym_t* syms = nullptr;
  auto count = xkb_keymap_key_get_syms_by_level(keymap, key, GroupOfKey(keymap, key, group), level, &syms);
  return count > 0 ? syms[0] : XKB_KEY_NoSymbol;
}

bool IsKeypadDigit(xkb_keysym_t sym) {
  return (sym >= XKB_KEY_KP_0 && sym <= XKB_KEY_KP_9) || sym == XKB_KEY_KP_Decimal ||
         sym == XKB_KEY_KP_Separator;
}

std::shared_ptr<Layout> Build(Layouts& layouts, Keymap keymap, xkb_layout_index_t group, std::string name) {
  auto layout = std::make_shared<Layout>();
  layout->Name = std::move(name);
  layout->Map = keymap;
  layout->Group = group;
  layout->Handle = LayoutHandle{FirstHandle + layouts.All.size()};
  auto* map = keymap.get();
  auto first = std::max<xkb_keycode_t>(xkb_keymap_min_keycode(map), 8);
  auto last = std::min<xkb_keycode_t>(xkb_keymap_max_keycode(map), 255);

  // Two keys of one code (Enter and the keypad's Enter): the first keeps the code.
  auto assign = [&](xkb_keycode_t key, std::uint32_t vk) {
    if (vk == 0 || vk > 0xFF) return;
    layout->VirtualOfKey[key] = vk;
    if (!layout->KeyOfVirtual[vk]) layout->KeyOfVirtual[vk] = key;
  };
  auto taken = [&](std::uint32_t vk) { return vk != 0 && layout->KeyOfVirtual[vk] != 0; };

  // Keys by what they are or type first, then punctuation by place, then letters of non-Latin layouts.
  for (xkb_keycode_t key = first; key <= last; ++key) {
    if (xkb_keymap_num_layouts_for_key(map, key) == 0) continue;
    auto sym = SymAt(map, key, group, 0);
    if (sym == XKB_KEY_Shift_L && !layout->ShiftKey) layout->ShiftKey = key;
    if (sym == XKB_KEY_ISO_Level3_Shift && !layout->LevelThreeKey) layout->LevelThreeKey = key;
    auto vk = VirtualKeys::OfKeySym(sym);
    if (!vk) {
      auto levels = xkb_keymap_num_levels_for_key(map, key, GroupOfKey(map, key, group));
      for (xkb_level_index_t level = 1; level < levels && !vk; ++level) {
        auto other = SymAt(map, key, group, level);
        if (IsKeypadDigit(other)) vk = VirtualKeys::OfKeySym(other);
      }
    }
    if (!vk) {
      auto c = static_cast<char32_t>(xkb_keysym_to_utf32(sym));
      vk = VirtualKeys::OfCharacter(c);
      if (taken(vk) && vk >= 'A' && vk <= 'Z') vk = 0;
    }
    const char* keyName = xkb_keymap_key_get_name(map, key);
    if (!vk && keyName) {
      auto place = VirtualKeys::OfPlace(keyName, layout->Name);
      if ((place >= '0' && place <= '9') || (place >= VirtualKey::F1 && place <= VirtualKey::F24)) vk = place;
    }
    assign(key, vk);
  }
  for (xkb_keycode_t key = first; key <= last; ++key) {
    const char* keyName = xkb_keymap_key_get_name(map, key);
    if (layout->VirtualOfKey[key] != 0 || !keyName || xkb_keymap_num_layouts_for_key(map, key) == 0) continue;
    auto vk = VirtualKeys::OfPlace(keyName, layout->Name);
    if (!taken(vk)) assign(key, vk);
  }
  for (xkb_keycode_t key = first; key <= last; ++key) {
    const char* keyName = xkb_keymap_key_get_name(map, key);
    if (layout->VirtualOfKey[key] != 0 || !keyName || xkb_keymap_num_layouts_for_key(map, key) == 0) continue;
    auto vk = VirtualKeys::LetterOfPlace(keyName);
    if (!taken(vk)) assign(key, vk);
  }
  // Shift, Ctrl and Alt without a side are the left keys.
  for (std::uint32_t neutral : {VirtualKey::Shift, VirtualKey::Control, VirtualKey::Alt}) {
    if (!layout->KeyOfVirtual[neutral])
      layout->KeyOfVirtual[neutral] = layout->KeyOfVirtual[VirtualKeys::Sided(neutral)];
  }
  layouts.All.push_back(layout);
  return layout;
}

std::shared_ptr<Layout> LoadNamed(Layouts& layouts, std::string_view name) {
  auto it = layouts.Named.find(std::string(name));
  if (it != layouts.Named.end()) return it->second;
  auto* context = Context(layouts);
  if (!context || name.empty()) return nullptr;
  std::string layoutName(name), variant;
  if (auto open = name.find('('); open != std::string_view::npos) {
    if (!name.ends_with(')')) return nullptr;
    layoutName = std::string(name.substr(0, open));
    variant = std::string(name.substr(open + 1, name.size() - open - 2));
  }
  xkb_rule_names names{"evdev", "pc105", layoutName.c_str(), variant.c_str(), ""};
  Keymap keymap(xkb_keymap_new_from_names(context, &names, XKB_KEYMAP_COMPILE_NO_FLAGS), KeymapDeleter{});
  if (!keymap) return nullptr;
  auto layout = Build(layouts, keymap, 0, std::string(name));
  layouts.Named[std::string(name)] = layout;
  return layout;
}

// The layouts and variants the display was set up with ("us,de" and ",nodeadkeys"), from the root window's
// rule names: rules, model, layouts, variants and options, each ended by a zero.
std::pair<std::vector<std::string>, std::vector<std::string>> DisplayRuleNames(xcb_connection_t* connection) {
  std::pair<std::vector<std::string>, std::vector<std::string>> result;
  static constexpr char AtomName[] = "_XKB_RULES_NAMES";
  auto atomReply = xcb_intern_atom_reply(
      connection, xcb_intern_atom(connection, 1, sizeof(AtomName) - 1, AtomName), nullptr);
  if (!atomReply) return result;
  auto atom = atomReply->atom;
  free(atomReply);
  if (atom == XCB_ATOM_NONE) return result;
  auto* reply = xcb_get_property_reply(
      connection, xcb_get_property(connection, 0, X11Display::Root(), atom, XCB_ATOM_STRING, 0, 1024),
      nullptr);
  if (!reply) return result;
  std::string text(static_cast<const char*>(xcb_get_property_value(reply)),
                   static_cast<std::size_t>(xcb_get_property_value_length(reply)));
  free(reply);
  std::vector<std::string> fields;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || text[i] == '\0') {
      fields.push_back(text.substr(start, i - start));
      start = i + 1;
    }
  }
  auto split = [](const std::string& list) {
    std::vector<std::string> parts;
    std::size_t from = 0;
    for (std::size_t i = 0; i <= list.size(); ++i) {
      if (i == list.size() || list[i] == ',') {
        parts.push_back(list.substr(from, i - from));
        from = i + 1;
      }
    }
    return parts;
  };
  if (fields.size() > 2) result.first = split(fields[2]);
  if (fields.size() > 3) result.second = split(fields[3]);
  return result;
}

std::shared_ptr<Layout> LoadDisplay(Layouts& layouts) {
  auto* connection = X11Display::Connection();
  if (!connection) return nullptr;
  auto* context = Context(layouts);
  if (!context) return nullptr;
  if (!layouts.XkbReady) {
    layouts.XkbReady = xkb_x11_setup_xkb_extension(
                           connection, XKB_X11_MIN_MAJOR_XKB_VERSION, XKB_X11_MIN_MINOR_XKB_VERSION,
                           XKB_X11_SETUP_XKB_EXTENSION_NO_FLAGS, nullptr, nullptr, nullptr, nullptr) == 1;
    if (!layouts.XkbReady) return nullptr;
    layouts.Device = xkb_x11_get_core_keyboard_device_id(connection);
  }
  if (layouts.Device < 0) return nullptr;
  if (!layouts.DisplayMap) {
    layouts.DisplayMap = Keymap(
        xkb_x11_keymap_new_from_device(context, connection, layouts.Device, XKB_KEYMAP_COMPILE_NO_FLAGS),
        KeymapDeleter{});
    layouts.DisplayGroups.clear();
    if (!layouts.DisplayMap) return nullptr;
  }
  State state(xkb_x11_state_new_from_device(layouts.DisplayMap.get(), connection, layouts.Device));
  xkb_layout_index_t group = state ? xkb_state_serialize_layout(state.get(), XKB_STATE_LAYOUT_EFFECTIVE) : 0;
  auto it = layouts.DisplayGroups.find(group);
  if (it != layouts.DisplayGroups.end()) return it->second;

  auto [names, variants] = DisplayRuleNames(connection);
  std::string name;
  if (group < names.size()) {
    name = names[group];
    if (group < variants.size() && !variants[group].empty()) name += "(" + variants[group] + ")";
  } else if (const char* described = xkb_keymap_layout_get_name(layouts.DisplayMap.get(), group)) {
    name = described;
  }
  auto layout = Build(layouts, layouts.DisplayMap, group, name);
  layouts.DisplayGroups[group] = layout;
  return layout;
}

std::shared_ptr<Layout> CurrentLayout(Layouts& layouts) {
  if (layouts.Chosen) return LoadNamed(layouts, *layouts.Chosen);
  if (auto display = LoadDisplay(layouts)) return display;
  return LoadNamed(layouts, DefaultName);
}

std::shared_ptr<Layout> Resolve(Layouts& layouts, LayoutHandle handle) {
  if (handle == LayoutHandle{}) return CurrentLayout(layouts);
  auto index = static_cast<std::uintptr_t>(handle) - FirstHandle;
  if (static_cast<std::uintptr_t>(handle) < FirstHandle || index >= layouts.All.size()) return nullptr;
  return layouts.All[index];
}

std::uint32_t KeyOf(const Layout& layout, std::uint32_t vk) {
  return vk <= 0xFF ? layout.KeyOfVirtual[vk] : 0;
}

// The spacing character of a dead key, as the system shows a dead key by itself.
char32_t SpacingOfDead(xkb_keysym_t sym) {
  switch (sym) {
    case XKB_KEY_dead_grave:
      return U'`';
    case XKB_KEY_dead_acute:
      return U'\u00B4';
    case XKB_KEY_dead_circumflex:
      return U'^';
    case XKB_KEY_dead_tilde:
      return U'~';
    case XKB_KEY_dead_macron:
      return U'\u00AF';
    case XKB_KEY_dead_breve:
      return U'\u02D8';
    case XKB_KEY_dead_abovedot:
      return U'\u02D9';
    case XKB_KEY_dead_diaeresis:
      return U'\u00A8';
    case XKB_KEY_dead_abovering:
      return U'\u02DA';
    case XKB_KEY_dead_doubleacute:
      return U'\u02DD';
    case XKB_KEY_dead_caron:
      return U'\u02C7';
    case XKB_KEY_dead_cedilla:
      return U'\u00B8';
    case XKB_KEY_dead_ogonek:
      return U'\u02DB';
    default:
      return 0;
  }
}

bool IsDead(xkb_keysym_t sym) {
  return sym >= XKB_KEY_dead_grave && sym <= XKB_KEY_dead_greek;
}

bool Down(const std::uint8_t* state, std::initializer_list<std::uint32_t> keys) {
  for (auto key : keys) {
    if (state[key] & KeyState::Down) return true;
  }
  return false;
}

int Write(char32_t c, char16_t* buffer, int size) {
  if (c < 0x10000) {
    buffer[0] = static_cast<char16_t>(c);
    return 1;
  }
  if (size < 2) return 0;
  c -= 0x10000;
  buffer[0] = static_cast<char16_t>(0xD800 + (c >> 10));
  buffer[1] = static_cast<char16_t>(0xDC00 + (c & 0x3FF));
  return 2;
}

}  // namespace

bool KeyboardLayouts::Select(std::string_view name) {
  auto& layouts = Shared();
  std::lock_guard lock(layouts.Lock);
  if (!LoadNamed(layouts, name)) return false;
  layouts.Chosen = std::string(name);
  return true;
}

void KeyboardLayouts::SelectDefault() {
  auto& layouts = Shared();
  std::lock_guard lock(layouts.Lock);
  layouts.Chosen.reset();
}

std::string KeyboardLayouts::Current() {
  auto& layouts = Shared();
  std::lock_guard lock(layouts.Lock);
  auto layout = CurrentLayout(layouts);
  return layout ? layout->Name : std::string();
}

LayoutHandle KeyboardLayouts::Get(std::uint32_t) {
  auto& layouts = Shared();
  std::lock_guard lock(layouts.Lock);
  auto layout = CurrentLayout(layouts);
  return layout ? layout->Handle : LayoutHandle{};
}

std::uint32_t KeyboardLayouts::MapVirtualKey(std::uint32_t code, std::uint32_t mapType, LayoutHandle handle) {
  auto& layouts = Shared();
  std::lock_guard lock(layouts.Lock);
  auto layout = Resolve(layouts, handle);
  if (!layout) return 0;
  switch (mapType) {
    case KeyMapping::VirtualKeyToScanCode:
      return VirtualKeys::ScanCode(KeyOf(*layout, code));
    case KeyMapping::ScanCodeToVirtualKey:
    case KeyMapping::ScanCodeToVirtualKeyEx: {
      for (bool extended : {false, true}) {
        auto key = VirtualKeys::KeyCodeOfScan(code, extended);
        auto vk = key <= 0xFF ? layout->VirtualOfKey[key] : 0;
        if (vk) return mapType == KeyMapping::ScanCodeToVirtualKey ? VirtualKeys::Neutral(vk) : vk;
      }
      return 0;
    }
    case KeyMapping::VirtualKeyToCharacter: {
      if (code >= 'A' && code <= 'Z' && KeyOf(*layout, code)) return code;
      auto key = KeyOf(*layout, code);
      if (!key) return 0;
      auto sym = SymAt(layout->Map.get(), key, layout->Group, 0);
      if (IsDead(sym)) {
        auto spacing = SpacingOfDead(sym);
        return spacing ? (static_cast<std::uint32_t>(spacing) | KeyMapping::DeadKeyBit) : 0;
      }
      auto c = xkb_keysym_to_utf32(sym);
      return c <= 0xFFFF ? c : 0;
    }
    default:
      return 0;
  }
}

int KeyboardLayouts::ToUnicode(std::uint32_t virtualKey, std::uint32_t scanCode, const std::uint8_t* keyState,
                               char16_t* buffer, int bufferSize, std::uint32_t, LayoutHandle handle) {
  if (!keyState || !buffer || bufferSize < 1 || virtualKey > 0xFF) return 0;
  auto& layouts = Shared();
  std::lock_guard lock(layouts.Lock);
  auto layout = Resolve(layouts, handle);
  if (!layout) return 0;
  auto key = KeyOf(*layout, virtualKey);
  if (!key) {
    for (bool extended : {false, true}) {
      if (!key) key = VirtualKeys::KeyCodeOfScan(scanCode & 0xFF, extended);
    }
  }
  if (!key || key > 0xFF) return 0;
  // Delete has a character in XKB but types nothing here.
  if (virtualKey == VirtualKey::Delete) return 0;

  bool shift = Down(keyState, {VirtualKey::Shift, VirtualKey::LeftShift, VirtualKey::RightShift});
  bool ctrl = Down(keyState, {VirtualKey::Control, VirtualKey::LeftControl, VirtualKey::RightControl});
  bool alt = Down(keyState, {VirtualKey::Alt, VirtualKey::LeftAlt, VirtualKey::RightAlt});
  bool caps = (keyState[VirtualKey::CapsLock] & KeyState::Toggled) != 0;
  auto* map = layout->Map.get();

  if (ctrl && !alt) {
    // Ctrl with a letter or a bracket key types the control character.
    auto base = xkb_keysym_to_utf32(SymAt(map, key, layout->Group, 0));
    char16_t control = 0;
    if (virtualKey >= 'A' && virtualKey <= 'Z') control = static_cast<char16_t>(virtualKey - 'A' + 1);
    if (base == U'[') control = 0x1B;
    if (base == U'\\') control = 0x1C;
    if (base == U']') control = 0x1D;
    if (!control) return 0;
    buffer[0] = control;
    return 1;
  }
  if (ctrl && alt && !layout->LevelThreeKey) return 0;

  State state(xkb_state_new(map));
  if (!state) return 0;
  auto lockIndex = xkb_keymap_mod_get_index(map, XKB_MOD_NAME_CAPS);
  xkb_mod_mask_t locked = (caps && lockIndex != XKB_MOD_INVALID) ? (1u << lockIndex) : 0;
  xkb_state_update_mask(state.get(), 0, 0, locked, 0, 0, layout->Group);
  if (shift && layout->ShiftKey) xkb_state_update_key(state.get(), layout->ShiftKey, XKB_KEY_DOWN);
  if (ctrl && alt) {
    xkb_state_update_key(state.get(), layout->LevelThreeKey, XKB_KEY_DOWN);
    // Only a key with a level of its own for AltGr types something with it.
    if (xkb_state_key_get_level(state.get(), key, GroupOfKey(map, key, layout->Group)) < 2) return 0;
  }
  auto sym = xkb_state_key_get_one_sym(state.get(), key);
  if (IsDead(sym)) {
    auto spacing = SpacingOfDead(sym);
    if (!spacing) return 0;
    buffer[0] = static_cast<char16_t>(spacing);
    return -1;
  }
  auto c = static_cast<char32_t>(xkb_keysym_to_utf32(sym));
  if (c == 0 || c > 0x10FFFF) return 0;
  return Write(c, buffer, bufferSize);
}

std::uint32_t KeyboardLayouts::DisplayKeyCode(std::uint32_t virtualKey) {
  auto& layouts = Shared();
  std::lock_guard lock(layouts.Lock);
  auto layout = LoadDisplay(layouts);
  return layout ? KeyOf(*layout, virtualKey) : 0;
}

std::uint32_t KeyboardLayouts::VirtualKeyOfKeyCode(std::uint32_t keyCode) {
  auto& layouts = Shared();
  std::lock_guard lock(layouts.Lock);
  auto layout = CurrentLayout(layouts);
  return layout && keyCode <= 0xFF ? layout->VirtualOfKey[keyCode] : 0;
}

void KeyboardLayouts::DisplayChanged() {
  auto& layouts = Shared();
  std::lock_guard lock(layouts.Lock);
  layouts.DisplayMap.reset();
  layouts.DisplayGroups.clear();
}

}  // namespace Mossquill
