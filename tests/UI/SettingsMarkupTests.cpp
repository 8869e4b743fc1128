/*
 * Loads the settings markup over a SettingsView of a model of its own and drives it the way a user
 * would: it invokes the recorder's click and sends key events to the view's widget, then reads
 * named parts back for their text, visibility and keycaps. SetUp selects the us layout, gives the
 * model LayoutName for key names and a change action that logs every shortcut tried, and lays the
 * markup out at its own implicit height. TearDown destroys the markup before the view it was built
 * over, then restores the default layout. One test checks that each open view adds exactly one
 * model listener and removes it again; another draws each state light and dark, saving the
 * pictures when MOSSQUILL_SHOTS names a folder.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QImage>
#include <QKeyEvent>
#include <QQuickItem>
#include <QVariant>
#include <QWidget>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Base/AppModel.h"
#include "Keys.h"
#include "Platform/Input/KeyboardLayouts.h"
#include "Platform/Views/MarkupView.h"
#include "Platform/Views/SystemTheme.h"
#include "Platform/Windowing/WindowsNumbers.h"
#include "UI/SettingsView.h"

namespace Mossquill {
namespace {

using Core::Modifiers;
using Core::Shortcut;

// Native scan codes given to each QKeyEvent alongside the Qt key. Each code stays with one
// physical key, so the same code can stand for different keys on us and de.
constexpr quint32 KeyCodeEscape = 9, KeyCodeA = 38, KeyCodeK = 45, KeyCodeAd11 = 34, KeyCodeControl = 37,
                  KeyCodeSuper = 133, KeyCodeLess = 94;

// Names a key as the model shows it: the Core::Keys name if there is one, otherwise the character
// that the layout returned by Get(0) maps the key to, upper-cased. In this way 0xBA reads as Ü on
// de. A key with neither a name nor a character has no name.
std::optional<std::string> LayoutName(std::int32_t key) {
  if (auto name = Core::Keys::Name(key)) return name;
  auto character =
      KeyboardLayouts::MapVirtualKey(static_cast<std::uint32_t>(key), KeyMapping::VirtualKeyToCharacter,
                                     KeyboardLayouts::Get(0)) &
      0x7FFF;
  // Zero after masking to the low 15 bits means the layout gives this key no character.
  if (character == 0) return std::nullopt;
  return QString(QChar(static_cast<char16_t>(character))).toUpper().toStdString();
}

// The real markup drawn off screen over a view of a model of its own; ChangeShortcut applies the shortcut,
// but answers a key without modifiers as held by another program.
class SettingsMarkupTest : public ::testing::Test {
 protected:
  // If the us layout cannot be selected, the fatal failure in SetUp skips the test body, leaving
  // view_ and markup_ null.
  void SetUp() override {
    ASSERT_TRUE(KeyboardLayouts::Select("us"));
    model_.SetKeyName(&LayoutName);
    // Each try is logged before it is answered, so changes_ also counts refused shortcuts. A
    // refusal never reaches SetShortcut, so the ShortcutText quoted in the message is the
    // unchanged shortcut.
    model_.Actions().ChangeShortcut = [this](const Shortcut& shortcut) -> std::optional<std::string> {
      changes_.push_back(shortcut);
      if (shortcut.Modifiers == Modifiers::None)
        return "Another app is using " + Shortcut::Label(shortcut, LayoutName(shortcut.Key)) + ". " +
               model_.ShortcutText() + " still works.";
      model_.SetShortcut(shortcut);
      return std::nullopt;
    };
    view_ = std::make_unique<SettingsView>(model_);
    // The markup is built over the view and must be destroyed first, which TearDown ensures by
    // resetting markup_ before view_.
    markup_ = std::make_unique<MarkupView>(SettingsView::Markup, view_.get());
    Layout();
  }
  void TearDown() override {
    markup_.reset();
    view_.reset();
    KeyboardLayouts::SelectDefault();
  }

  // Sizes the markup to 480 wide and its own implicit height, then grabs once so layout and
  // drawing have run before any part is read.
  void Layout() {
    const auto height = static_cast<int>(markup_->Root()->property("implicitHeight").toDouble());
    markup_->Resize(QSize(480, height));
    markup_->SetVisible(true);
    markup_->Grab();
  }
  QString Text(const char* name) const {
    return markup_->Find(QString::fromLatin1(name))->property("text").toString();
  }
  bool Shown(const char* name) const {
    return markup_->Find(QString::fromLatin1(name))->property("visible").toBool();
  }
  // The parts the keycaps draw, in order.
  QStringList Keycaps() const {
    QStringList parts;
    // Only children named Keycap are counted, so any other items in the row are skipped and the
    // list keeps the row's child order.
    auto* row = qobject_cast<QQuickItem*>(markup_->Find(QStringLiteral("Keycaps")));
    for (auto* child : row->childItems())
      if (child->objectName() == QStringLiteral("Keycap")) parts.append(child->property("text").toString());
    return parts;
  }
  void ClickRecorder() {
    // Calls the markup's own recorderClick function, as a click on the recorder would.
    QMetaObject::invokeMethod(markup_->Find(QStringLiteral("Recorder")), "recorderClick");
  }
  // The key code goes in as the native scan code, with zero for the native virtual key and native
  // modifiers. sendEvent delivers to the view's widget synchronously, so the key is handled before
  // this returns.
  void Key(QEvent::Type type, int key, quint32 keyCode, Qt::KeyboardModifiers modifiers = {}) {
    QKeyEvent event(type, key, modifiers, keyCode, 0, 0);
    QCoreApplication::sendEvent(qobject_cast<QWidget*>(markup_->Widget()), &event);
  }
  void Press(int key, quint32 keyCode, Qt::KeyboardModifiers modifiers = {}) {
    Key(QEvent::KeyPress, key, keyCode, modifiers);
  }
  // Lays out and grabs even when MOSSQUILL_SHOTS is unset, so a null image fails the test either
  // way. A file is written only when that variable names a folder.
  void Save(const QString& name) {
    Layout();
    Layout();  // the first drawing settles the content's height
    const QImage image = markup_->Grab();
    ASSERT_FALSE(image.isNull());
    if (const char* folder = std::getenv("MOSSQUILL_SHOTS")) {
      QDir().mkpath(QString::fromLocal8Bit(folder));
      ASSERT_TRUE(
          image.save(QString::fromLocal8Bit(folder) + QLatin1Char('/') + name + QStringLiteral(".png")));
    }
  }

  AppModel model_;
  std::vector<Shortcut> changes_;
  std::unique_ptr<SettingsView> view_;
  std::unique_ptr<MarkupView> markup_;
};

TEST_F(SettingsMarkupTest, RecordsKeysPressedOnTheWindowOnEachLayout) {
  EXPECT_TRUE(view_->IsLoaded());
  // The model starts on Win+Ctrl+I, shown as three keycaps.
  EXPECT_EQ(Keycaps(), (QStringList{"Win", "Ctrl", "I"}));

  ClickRecorder();
  EXPECT_TRUE(view_->Recording());
  EXPECT_TRUE(Shown("Prompt"));
  EXPECT_FALSE(Shown("Keycaps"));
  EXPECT_EQ(Text("ShortcutNote"), QStringLiteral("Press the keys you want, or Esc to keep Win+Ctrl+I."));
  // Each press carries the modifiers already held, as Qt reports them. For example, the Ctrl press
  // arrives with Meta because Win went down first.
  Press(Qt::Key_Meta, KeyCodeSuper);
  Press(Qt::Key_Control, KeyCodeControl, Qt::MetaModifier);
  // Held modifiers replace the prompt as keycaps, listed Win before Ctrl.
  EXPECT_EQ(Keycaps(), (QStringList{"Win", "Ctrl"}));
  EXPECT_FALSE(Shown("Prompt"));
  Press(Qt::Key_K, KeyCodeK, Qt::MetaModifier | Qt::ControlModifier);
  // The non-modifier key ends the recording: the tried shortcut carries key 75 with both
  // modifiers, and the keycaps show K.
  EXPECT_EQ(changes_, (std::vector<Shortcut>{{75, Modifiers::Win | Modifiers::Ctrl}}));
  EXPECT_EQ(Keycaps(), (QStringList{"Win", "Ctrl", "K"}));
  EXPECT_FALSE(Shown("ShortcutNote"));

  // On de, Ctrl goes down before Win this time, yet the keycaps still list Win first.
  ASSERT_TRUE(KeyboardLayouts::Select("de"));
  ClickRecorder();
  Press(Qt::Key_Control, KeyCodeControl);
  Press(Qt::Key_Meta, KeyCodeSuper, Qt::ControlModifier);
  Press(Qt::Key_Udiaeresis, KeyCodeAd11, Qt::MetaModifier | Qt::ControlModifier);
  // The shortcut keeps the key's number, 0xBA, while the keycap shows the character the de layout
  // maps that number to.
  EXPECT_EQ(changes_.back(), (Shortcut{0xBA, Modifiers::Win | Modifiers::Ctrl}));
  EXPECT_EQ(Keycaps(), (QStringList{"Win", "Ctrl", "Ü"}));
  // A key named by a markup character is drawn as that character.
  ClickRecorder();
  Press(Qt::Key_Less, KeyCodeLess, Qt::MetaModifier | Qt::ControlModifier);
  EXPECT_EQ(Keycaps(), (QStringList{"Win", "Ctrl", "<"}));
  auto* row = qobject_cast<QQuickItem*>(markup_->Find(QStringLiteral("Keycaps")));
  // The third child of the row is the key's keycap, and its KeycapText child holds the text that
  // is drawn.
  EXPECT_EQ(
      row->childItems().at(2)->findChild<QObject*>(QStringLiteral("KeycapText"))->property("text").toString(),
      QStringLiteral("<"));

  // Refused: the keycaps keep the refused keys and the note tells why.
  ClickRecorder();
  // With no modifier held, the fixture's action refuses the key and names Win+Ctrl+<, the shortcut
  // still in effect.
  Press(Qt::Key_A, KeyCodeA);
  EXPECT_EQ(Keycaps(), (QStringList{"A"}));
  EXPECT_TRUE(Shown("ShortcutNote"));
  EXPECT_EQ(Text("ShortcutNote"), QStringLiteral("Another app is using A. Win+Ctrl+< still works."));

  // Escape gives the current shortcut back.
  ClickRecorder();
  Press(Qt::Key_Escape, KeyCodeEscape);
  EXPECT_FALSE(view_->Recording());
  EXPECT_FALSE(Shown("ShortcutNote"));
  EXPECT_EQ(Keycaps(), (QStringList{"Win", "Ctrl", "<"}));
  // Four shortcuts reached the action: Win+Ctrl+K, Win+Ctrl+Ü, Win+Ctrl+< and the refused A.
  // Escape added none.
  EXPECT_EQ(changes_.size(), 4u);

  // Focus leaving the recorder ends the recording and hides the note.
  ClickRecorder();
  ASSERT_TRUE(view_->Recording());
  // Moving focus to the root takes it away from the recorder.
  markup_->FocusRoot();
  EXPECT_FALSE(view_->Recording());
  EXPECT_FALSE(Shown("ShortcutNote"));
}

// No Layout call separates the setters from the reads, so each part must follow the model's change
// by itself.
TEST_F(SettingsMarkupTest, SectionsShowTheModelsTexts) {
  model_.SetStartup(StartupState::Failed);
  EXPECT_TRUE(Shown("StartupTryAgain"));
  // The startup note takes the Danger kind once starting at sign-in has failed.
  EXPECT_EQ(markup_->Find(QStringLiteral("StartupNote"))->property("kind").toInt(), int(NoteKind::Danger));
  model_.SetShowInTray(false);
  EXPECT_TRUE(Shown("TrayNote"));
  model_.SetNotificationPermission(NotificationPermission::Allowed);
  model_.SetDelivery(Delivery::Waiting);
  EXPECT_EQ(Text("NotificationsLine"), view_->NotificationsLine());
  EXPECT_EQ(Text("NotificationsWorking"), QStringLiteral("Reconnecting"));
  EXPECT_TRUE(markup_->Find(QStringLiteral("Pulse"))->property("running").toBool());
  model_.SetDelivery(Delivery::On);
  EXPECT_FALSE(markup_->Find(QStringLiteral("Pulse"))->property("running").toBool());
  EXPECT_TRUE(Shown("OnChip"));
  // A failed update that carries a message shows that message in the failed line and hides the
  // plain line.
  model_.SetUpdate({UpdateKind::Failed, std::nullopt, std::nullopt, "No room on the disk.", std::nullopt});
  EXPECT_TRUE(Shown("UpdateLineFailed"));
  EXPECT_FALSE(Shown("UpdateLinePlain"));
  EXPECT_EQ(Text("UpdateLineFailed"), QStringLiteral("No room on the disk."));
  EXPECT_EQ(Text("UpdateButton"), QStringLiteral("Try again"));
}

// This test runs without the fixture, building each view and its markup over one shared model. A
// live view adds one listener, and dropping the markup unloads the view and stops its refresh.
// Each view is destroyed at the end of its pass and takes its listener with it.
TEST(SettingsMarkupLife, OpeningAndClosingFiftyTimesLeavesOneListenerPerOpenView) {
  AppModel model;
  const auto base = model.PropertyChanged.Count();
  for (int i = 0; i < 50; ++i) {
    auto view = std::make_unique<SettingsView>(model);
    auto markup = std::make_unique<MarkupView>(SettingsView::Markup, view.get());
    EXPECT_EQ(model.PropertyChanged.Count(), base + 1);
    markup.reset();
    EXPECT_FALSE(view->IsLoaded());
    EXPECT_FALSE(view->RefreshRunning());
  }
  EXPECT_EQ(model.PropertyChanged.Count(), base);
}

// Permission, update and tray are reset at the top of each pass, so the dark pass draws the same
// states as the light one rather than what the light pass left behind.
TEST_F(SettingsMarkupTest, DrawsEachStateLightAndDark) {
  for (const auto theme : {ElementTheme::Light, ElementTheme::Dark}) {
    markup_->Theme().SetRequested(theme);
    const QString suffix = theme == ElementTheme::Dark ? QStringLiteral("-dark") : QStringLiteral("-light");
    model_.SetNotificationPermission(NotificationPermission::NotAsked);
    model_.SetUpdate({});
    model_.SetShowInTray(true);
    ClickRecorder();
    Press(Qt::Key_Meta, KeyCodeSuper);
    Press(Qt::Key_Control, KeyCodeControl, Qt::MetaModifier);
    Save(QStringLiteral("recording") + suffix);
    // Escape ends the recording begun for the first picture, so the next click starts a fresh one.
    Press(Qt::Key_Escape, KeyCodeEscape);
    ClickRecorder();
    Press(Qt::Key_A, KeyCodeA);
    EXPECT_TRUE(Shown("ShortcutNote"));
    Save(QStringLiteral("refused") + suffix);
    model_.SetNotificationPermission(NotificationPermission::Allowed);
    model_.SetDelivery(Delivery::On);
    Save(QStringLiteral("notifications-on") + suffix);
    model_.SetUpdate({UpdateKind::Ready, "1.1 (29)", std::nullopt, std::nullopt, std::nullopt});
    EXPECT_TRUE(Shown("Restart"));
    Save(QStringLiteral("update-ready") + suffix);
  }
}

}  // namespace
}  // namespace Mossquill
