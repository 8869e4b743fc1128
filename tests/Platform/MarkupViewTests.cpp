#include <gtest/gtest.h>

#include <QObject>
#include <memory>

#include "Errors.h"
#include "Platform/MarkupView.h"
#include "Support.h"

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

}  // namespace
}  // namespace Mossquill
