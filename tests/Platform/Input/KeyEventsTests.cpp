#include <gtest/gtest.h>

#include <Qt>
#include <string>
#include <vector>

#include "Platform/Input/KeyEvents.h"
#include "Platform/Input/KeyboardLayouts.h"
#include "Platform/Windowing/WindowsNumbers.h"

namespace Mossquill {
namespace {

using Core::Modifiers;

// A key event's virtual key: by its X key code on the chosen layout, by Qt's key without one.
TEST(KeyEvents, KeysAreNumberedByTheirPlaceOnTheLayoutElseByQtsKey) {
  struct Case {
    const char* layout;
    int qtKey;
    std::uint32_t keyCode;
    std::int32_t virtualKey;
  };
  const std::vector<Case> cases = {
      {"us", Qt::Key_K, 45, 'K'},
      {"us", Qt::Key_Y, 29, 'Y'},
      {"de", Qt::Key_Z, 29, 'Z'},             // the German keyboard swaps Y and Z
      {"de", Qt::Key_At, 24, 'Q'},            // AltGr+Q types @; the key is still Q
      {"de", Qt::Key_Udiaeresis, 34, 0xBA},   // Ü, right of P
      {"us", Qt::Key_BracketLeft, 34, 0xDB},  // the same place on a US keyboard
      {"us", Qt::Key_Meta, 133, VirtualKey::LeftWin},
      {"us", Qt::Key_Super_L, 133, VirtualKey::LeftWin},
      {"us", Qt::Key_F13, 191, VirtualKey::F13},
      // Without an X key code (a display-less platform): Qt's key.
      {"us", Qt::Key_K, 0, 'K'},
      {"us", Qt::Key_Escape, 0, VirtualKey::Escape},
      {"us", Qt::Key_Meta, 0, VirtualKey::LeftWin},
      {"us", Qt::Key_F24, 0, VirtualKey::F24},
      {"us", Qt::Key_Udiaeresis, 0, 0},
      // AltGr is one key to the shortcut layer whatever the layout calls it.
      {"de", Qt::Key_AltGr, 108, VirtualKey::RightAlt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.layout) + " " + std::to_string(c.qtKey) + " " + std::to_string(c.keyCode));
    ASSERT_TRUE(KeyboardLayouts::Select(c.layout));
    EXPECT_EQ(KeyEvents::VirtualKey(c.qtKey, c.keyCode), c.virtualKey);
  }
  KeyboardLayouts::SelectDefault();
}

TEST(KeyEvents, HeldModifiersAreQtsWithTheEventsOwnKeyAddedOrTakenAway) {
  const auto winCtrl = Modifiers::Win | Modifiers::Ctrl;
  EXPECT_EQ(KeyEvents::Held(0, Qt::Key_Meta, VirtualKey::LeftWin, true), Modifiers::Win);
  EXPECT_EQ(KeyEvents::Held(Qt::MetaModifier, Qt::Key_Control, VirtualKey::Control, true), winCtrl);
  // Qt may or may not count the key going up among the modifiers of its own release.
  EXPECT_EQ(KeyEvents::Held(Qt::MetaModifier | Qt::ControlModifier, Qt::Key_Meta, VirtualKey::LeftWin, false),
            Modifiers::Ctrl);
  EXPECT_EQ(KeyEvents::Held(Qt::ControlModifier, Qt::Key_Meta, VirtualKey::LeftWin, false), Modifiers::Ctrl);
  EXPECT_EQ(KeyEvents::Held(Qt::ShiftModifier | Qt::AltModifier, Qt::Key_K, 'K', true),
            Modifiers::Alt | Modifiers::Shift);
  // AltGr, as a key and as Qt's group switch, is Ctrl+Alt.
  EXPECT_EQ(KeyEvents::Held(0, Qt::Key_AltGr, VirtualKey::RightAlt, true), Modifiers::Ctrl | Modifiers::Alt);
  EXPECT_EQ(KeyEvents::Held(Qt::GroupSwitchModifier, Qt::Key_Q, 'Q', true), Modifiers::Ctrl | Modifiers::Alt);
  EXPECT_EQ(KeyEvents::Held(Qt::GroupSwitchModifier, Qt::Key_AltGr, VirtualKey::RightAlt, false),
            Modifiers::None);
}

}  // namespace
}  // namespace Mossquill
