#include <gtest/gtest.h>

#include <QObject>
#include <QVariant>
#include <memory>

#include "Errors.h"
#include "Platform/Support.h"
#include "Platform/Views/AppWindow.h"
#include "Platform/Views/Markup.h"
#include "Platform/Views/MarkupView.h"

namespace Mossquill {
namespace {

// A view whose markup is not in the program is a fault that names the view, never an empty window.
TEST(MarkupView, MarkupMissingFromTheProgramFailsNamingIt) {
  QObject model;
  for (const char* address : {"ms-appx:///UI/Nowhere.xaml", "https://example.com/UI/NoteBar.xaml"}) {
    try {
      MarkupView view(address, &model);
      ADD_FAILURE() << address << " loaded";
    } catch (const Core::FormatError& error) {
      EXPECT_NE(std::string(error.what()).find(address), std::string::npos) << error.what();
    }
  }
}

// The call comes once, after every load has ended, never from inside the asking, and never for a context that
// ended first.
TEST(MarkupView, WhenLoadedCallsOnceAfterTheLoadsEnd) {
  int calls = 0;
  QObject context;
  MarkupView::WhenLoaded({"ms-appx:///UI/PanelBand.xaml", "ms-appx:///UI/PageOverlay.xaml"}, context,
                         [&] { ++calls; });
  EXPECT_EQ(calls, 0);
  ASSERT_TRUE(Tests::PumpUntil([&] { return calls > 0; }));

  auto gone = std::make_unique<QObject>();
  bool goneCalled = false;
  MarkupView::WhenLoaded({"ms-appx:///UI/PageOverlay.xaml"}, *gone, [&] { goneCalled = true; });
  gone.reset();
  // The same loads for a context that stays: once it is called, the other's would have been.
  bool staysCalled = false;
  MarkupView::WhenLoaded({"ms-appx:///UI/PageOverlay.xaml"}, context, [&] { staysCalled = true; });
  ASSERT_TRUE(Tests::PumpUntil([&] { return staysCalled; }));
  EXPECT_FALSE(goneCalled);
  EXPECT_EQ(calls, 1);
}

// A view laid on a window ends before it or after it, as its owner has it; a window that ends first takes
// the view's widget with it. Neither watches nor reaches the other while it goes, however often windows
// and their layers come and go.
TEST(MarkupView, EndsBeforeOrAfterTheWindowItIsLaidOn) {
  struct Case {
    const char* name;
    bool atTop;
    bool windowEndsFirst;
  };
  QObject model;
  for (const Case& c : {Case{"over, view first", false, false}, Case{"over, window first", false, true},
                        Case{"at top, view first", true, false}, Case{"at top, window first", true, true}}) {
    SCOPED_TRACE(c.name);
    for (int round = 0; round < 3; ++round) {
      auto window = std::make_unique<AppWindow>();
      // Edges that resize and a first frame awaited: the window watches the whole program's events too.
      window->SetExtendsContentIntoTitleBar(true);
      window->SetResizable(true);
      QObject::connect(window.get(), &AppWindow::FirstFramePainted, [] {});
      auto view = std::make_unique<MarkupView>("ms-appx:///UI/NoteBar.xaml", &model);
      if (c.atTop) {
        view->PlaceAtTop(*window);
      } else {
        view->PlaceOver(*window);
      }
      window->ResizeClient(QSize(400, 120));
      window->Show(false);
      ASSERT_TRUE(Tests::PumpUntil([&] { return view->IsVisible(); }));
      if (c.windowEndsFirst) {
        window.reset();
        EXPECT_EQ(view->Widget(), nullptr) << "the widget ended with the window";
        view.reset();
      } else {
        view.reset();
        window.reset();
      }
    }
  }
}

// A window fitted to the height of a view it frames, when that height follows the view's width: the view
// first has that width while the frame takes its first resize, and a resize made then Qt drops for the
// frame's widget. The frame's root still ends at the window's size.
TEST(MarkupView, TheRootFollowsAResizeMadeWhileTheWidgetTakesItsFirst) {
  QObject model;
  AppWindow window;
  window.ResizeClient(QSize(240, 400));
  MarkupView frame("ms-appx:///UI/WindowFrame.xaml", &model);
  MarkupPart& part = frame.Present("Content", Markup::Resolve("ms-appx:///UI/NoteBar.xaml"), &model);
  part.Root()->setProperty("text",
                           QString("A sentence long enough to wrap at the window's width, twice over "
                                   "at least, so that the note grows higher once it has that width."));
  frame.PlaceAsContent(window);
  int fits = 0;
  QObject::connect(&part, &MarkupPart::DesiredHeightChanged, [&] {
    ++fits;
    window.ResizeClient(QSize(240, static_cast<int>(part.DesiredHeight()) + 32));
  });
  window.Show(false);
  ASSERT_TRUE(Tests::PumpUntil([&] { return frame.IsVisible(); }));
  ASSERT_GT(fits, 0) << "the note must grow higher at the window's width";
  EXPECT_EQ(frame.Size().height(), static_cast<int>(part.DesiredHeight()) + 32);
  EXPECT_EQ(frame.Root()->property("height").toDouble(), frame.Size().height());
}

}  // namespace
}  // namespace Mossquill
