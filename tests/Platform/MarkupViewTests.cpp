#include <gtest/gtest.h>

#include <QObject>

#include "Errors.h"
#include "Platform/MarkupView.h"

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

}  // namespace
}  // namespace Mossquill
