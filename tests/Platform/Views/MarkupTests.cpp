/*
 * Checks Markup::Resolve, which turns an application address for a known view into its QML
 * resource URL. An accepted address uses the ms-appx scheme with three slashes and no host, names
 * a known view under UI exactly with the .xaml ending, and maps to a valid qrc URL under the
 * Mossquill module. Any other form throws Core::FormatError.
 */
#include "Platform/Views/Markup.h"

#include <gtest/gtest.h>

#include <string>

#include "Errors.h"

using namespace Mossquill;

TEST(MarkupTests, FindsEachViewsQmlFile) {
  struct Case {
    std::string Address, Source;
  };
  // Each case pairs one known view with its resource, where the .xaml name becomes the same name
  // ending in .qml.
  const Case cases[] = {
      {"ms-appx:///UI/AboutView.xaml", "qrc:/qt/qml/Mossquill/UI/AboutView.qml"},
      {"ms-appx:///UI/FirstRunView.xaml", "qrc:/qt/qml/Mossquill/UI/FirstRunView.qml"},
      {"ms-appx:///UI/NoteBar.xaml", "qrc:/qt/qml/Mossquill/UI/NoteBar.qml"},
      {"ms-appx:///UI/PageOverlay.xaml", "qrc:/qt/qml/Mossquill/UI/PageOverlay.qml"},
      {"ms-appx:///UI/PanelBand.xaml", "qrc:/qt/qml/Mossquill/UI/PanelBand.qml"},
      {"ms-appx:///UI/SettingsView.xaml", "qrc:/qt/qml/Mossquill/UI/SettingsView.qml"},
      {"ms-appx:///UI/Theme.xaml", "qrc:/qt/qml/Mossquill/UI/Theme.qml"},
      {"ms-appx:///UI/WindowFrame.xaml", "qrc:/qt/qml/Mossquill/UI/WindowFrame.qml"},
      // Schemes compare without case.
      {"MS-APPX:///UI/PanelBand.xaml", "qrc:/qt/qml/Mossquill/UI/PanelBand.qml"},
      // Dot segments are resolved as in any address, so they cannot lead out of the known files.
      {"ms-appx:///UI/../UI/Theme.xaml", "qrc:/qt/qml/Mossquill/UI/Theme.qml"},
  };
  for (const auto& c : cases) {
    const auto source = Markup::Resolve(c.Address);
    EXPECT_EQ(source.toString().toStdString(), c.Source) << c.Address;
    // Validity and scheme are checked apart from the string, so a result that prints correctly but
    // parses differently still fails.
    EXPECT_TRUE(source.isValid()) << c.Address;
    EXPECT_EQ(source.scheme().toStdString(), "qrc") << c.Address;
  }
}

TEST(MarkupTests, RefusesEveryOtherAddress) {
  // The refused addresses cover: empty and relative forms, missing or extra slashes, any host,
  // user or port, a query or fragment, views outside UI or unknown ones, wrong case in the name or
  // extension, other extensions, subfolders, percent-encoding, doubled slashes, other schemes, the
  // resource URL itself and a trailing space.
  const char* cases[] = {
      "",
      "/UI/PanelBand.xaml",
      "UI/PanelBand.xaml",
      "ms-appx:UI/PanelBand.xaml",
      "ms-appx:/UI/PanelBand.xaml",
      "ms-appx://UI/PanelBand.xaml",
      "ms-appx://host/UI/PanelBand.xaml",
      "ms-appx://user@/UI/PanelBand.xaml",
      "ms-appx://:80/UI/PanelBand.xaml",
      "ms-appx:///UI/PanelBand.xaml?x=1",
      "ms-appx:///UI/PanelBand.xaml#top",
      "ms-appx:///App.xaml",
      "ms-appx:///UI/../App.xaml",
      "ms-appx:///App.qml",
      "ms-appx:///UI/App.xaml",
      "ms-appx:///UI/panelband.xaml",
      "ms-appx:///UI/PanelBand.XAML",
      "ms-appx:///UI/PanelBand.qml",
      "ms-appx:///UI/PanelBand",
      "ms-appx:///UI/Unknown.xaml",
      "ms-appx:///UI/.xaml",
      "ms-appx:///UI/Sub/PanelBand.xaml",
      "ms-appx:///UI/%50anelBand.xaml",
      "ms-appx:///UI//PanelBand.xaml",
      "ms-appx:///Assets/AppIcon.png",
      "ms-appdata:///UI/PanelBand.xaml",
      "https://app.mossquill.example/UI/PanelBand.xaml",
      "qrc:/qt/qml/Mossquill/UI/PanelBand.qml",
      "ms-appx:///UI/PanelBand.xaml ",
  };
  for (const auto* address : cases) {
    // Streaming the address into the expectation names the failing case in the test output.
    EXPECT_THROW(Markup::Resolve(address), Core::FormatError) << address;
  }
}
