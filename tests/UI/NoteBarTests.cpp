/*
 * Drives the note strip's markup off screen through MarkupView by setting its kind, text, corner
 * radius and actions as properties, then reading back which named parts show, what radius they
 * carry and where the text and the action slot sit. The fixture builds one view per test, sized
 * 400 x 48, with an empty QObject as the view's second argument. Part looks children up by object
 * name, and Tone calls the markup's own tone functions by name through Qt's meta-object system.
 * The last test grabs the three kinds into one light sheet and one dark sheet and saves each sheet
 * as a screenshot.
 */
#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>
#include <QQuickItem>
#include <QVariant>
#include <memory>

#include "Base/AppState.h"
#include "Platform/Views/AppWindow.h"
#include "Platform/Views/MarkupView.h"
#include "Platform/Views/SystemTheme.h"
#include "ViewHost.h"

namespace Mossquill::Tests {
namespace {

class NoteBarTest : public ::testing::Test {
 protected:
  NoteBarTest() : markup_("ms-appx:///UI/NoteBar.xaml", &nothing_) { markup_.Resize(QSize(400, 48)); }

  QObject& Strip() const { return *markup_.Root(); }
  // Precondition: the name must be a QQuickItem in the markup, because the cast's result is
  // dereferenced as it is.
  QQuickItem& Part(const char* name) const {
    return *qobject_cast<QQuickItem*>(markup_.Find(QString::fromLatin1(name)));
  }
  // The markup's kind holds the enum's int value. The tone test below pins the order: 0 is Info, 1
  // is Warn and 2 is Danger.
  void SetKind(NoteKind kind) { Strip().setProperty("kind", static_cast<int>(kind)); }
  // Calls the markup function named by test with kind wrapped in a QVariant and reads the QVariant
  // it returns as a bool. If the call cannot be made, result stays invalid and toBool gives false.
  bool Tone(const char* test, int kind) const {
    QVariant result;
    QMetaObject::invokeMethod(&Strip(), test, Q_RETURN_ARG(QVariant, result), Q_ARG(QVariant, kind));
    return result.toBool();
  }

  // nothing_ is declared before markup_, so it is built first and destroyed last, outliving the
  // view that is given its address.
  QObject nothing_;
  MarkupView markup_;
};

TEST_F(NoteBarTest, EachKindShowsItsGlyphAndLayerOnly) {
  EXPECT_EQ(Strip().property("kind").toInt(), static_cast<int>(NoteKind::Info)) << "a new strip is Info";
  EXPECT_EQ(Strip().property("text").toString(), QString());
  EXPECT_EQ(Part("Text").property("text").toString(), QString());

  struct Case {
    NoteKind Kind;
    bool Info, Warn, Danger;
  };
  // Warn, then Danger, then back: each change re-reads all three tone tests.
  for (const Case c :
       {Case{NoteKind::Info, true, false, false}, Case{NoteKind::Warn, false, true, false},
        Case{NoteKind::Danger, false, false, true}, Case{NoteKind::Info, true, false, false}}) {
    SCOPED_TRACE(ToString(c.Kind));
    SetKind(c.Kind);
    // Info has a glyph but no layer of its own. Warn and Danger each show both a glyph and a
    // layer, and only for their own kind.
    EXPECT_EQ(Part("InfoGlyph").isVisible(), c.Info);
    EXPECT_EQ(Part("WarnGlyph").isVisible(), c.Warn);
    EXPECT_EQ(Part("WarnLayer").isVisible(), c.Warn);
    EXPECT_EQ(Part("DangerGlyph").isVisible(), c.Danger);
    EXPECT_EQ(Part("DangerLayer").isVisible(), c.Danger);
  }
}

TEST_F(NoteBarTest, ToneTestsHoldForTheirOwnKindOnly) {
  // Kind 3 lies one past the three kinds, so every tone test must answer false for it.
  for (int kind = 0; kind <= 3; ++kind) {
    SCOPED_TRACE(kind);
    EXPECT_EQ(Tone("isInfo", kind), kind == 0);
    EXPECT_EQ(Tone("isWarn", kind), kind == 1);
    EXPECT_EQ(Tone("isDanger", kind), kind == 2);
  }
  SetKind(static_cast<NoteKind>(3));
  EXPECT_FALSE(Part("InfoGlyph").isVisible() || Part("WarnGlyph").isVisible() ||
               Part("DangerGlyph").isVisible())
      << "a kind outside the three shows no glyph";
}

TEST_F(NoteBarTest, TheCornerRadiusReachesTheBodyAndBothLayers) {
  // The list ends on 0.0 so the radius is seen to drop back as well as grow.
  for (double radius : {6.0, 10.0, 0.0}) {
    Strip().setProperty("cornerRadius", radius);
    for (const char* part : {"Body", "WarnLayer", "DangerLayer"})
      EXPECT_EQ(Part(part).property("radius").toDouble(), radius) << part;
  }
}

TEST_F(NoteBarTest, TextAndActionsShowAfterTheGlyph) {
  Strip().setProperty("text", QStringLiteral("Win+Ctrl+K is taken by <b>another</b> program."));
  EXPECT_EQ(Part("Text").property("text").toString(),
            QStringLiteral("Win+Ctrl+K is taken by <b>another</b> program."));

  QQuickItem& slot = Part("Actions");
  // The slot is empty until actions are set, so it takes no width.
  EXPECT_EQ(slot.width(), 0);
  auto button = std::make_unique<QQuickItem>();
  button->setSize(QSizeF(80, 24));
  // Setting actions reparents the item into the slot, whose width then follows the item's 80.
  Strip().setProperty("actions", QVariant::fromValue(button.get()));
  EXPECT_EQ(button->parentItem(), &slot);
  EXPECT_EQ(slot.width(), 80);
  EXPECT_LT(Part("Text").x() + Part("Text").width(), slot.x()) << "the text ends before the actions";

  // A null item empties the slot. The test still holds the button through its unique_ptr and
  // checks that it was unparented.
  Strip().setProperty("actions", QVariant::fromValue<QQuickItem*>(nullptr));
  EXPECT_EQ(button->parentItem(), nullptr) << "an element given up leaves the strip";
  EXPECT_EQ(slot.width(), 0);
}

// Unlike the fixture, this view is placed over a real AppWindow and shown, and PumpUntil waits for
// it to become visible before anything is grabbed.
TEST(NoteBarShots, Screenshots) {
  AppWindow window;
  QObject nothing;
  MarkupView markup("ms-appx:///UI/NoteBar.xaml", &nothing);
  markup.PlaceOver(window);
  window.ResizeClient(QSize(400, 48));
  window.Show();
  ASSERT_TRUE(PumpUntil([&] { return markup.IsVisible(); }));
  const char* texts[] = {"Press the keys you want to use.",
                         "Win+L is held by Windows. Win+Ctrl+I still works.",
                         "Mossquill couldn't start at sign-in."};
  for (const ElementTheme theme : {ElementTheme::Light, ElementTheme::Dark}) {
    markup.Theme().SetRequested(theme);
    // Each sheet holds three 56-pixel rows. Strip kind is drawn at y = kind * 56 + 4, so kind 2
    // lands at y = 116 with 4 pixels of margin above it.
    QImage sheet(400, 3 * 56, QImage::Format_ARGB32);
    sheet.fill(theme == ElementTheme::Dark ? QColor("#202124") : QColor("#fbfaf7"));
    QPainter painter(&sheet);
    for (int kind = 0; kind < 3; ++kind) {
      markup.Root()->setProperty("kind", kind);
      markup.Root()->setProperty("text", QString::fromUtf8(texts[kind]));
      // Processes pending events so the new kind and text are applied before the grab.
      QCoreApplication::processEvents();
      const QImage strip = markup.Grab();
      ASSERT_FALSE(strip.isNull());
      painter.drawImage(0, kind * 56 + 4, strip);
    }
    // The painter is ended before SaveShot reads the sheet, so the image is no longer being
    // painted.
    painter.end();
    SaveShot(sheet,
             theme == ElementTheme::Dark ? QStringLiteral("notebar-dark") : QStringLiteral("notebar-light"));
  }
}

}  // namespace
}  // namespace Mossquill::Tests
