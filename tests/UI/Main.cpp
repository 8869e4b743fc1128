// The windows suite draws real markup over the real platform layer, without a display.
#include <gtest/gtest.h>

#include <QApplication>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "Base/Config.h"
#include "Base/Reporter.h"
#include "Base/Settings.h"
#include "Platform/PlatformEnvironment.h"
#include "Support/TestFiles.h"
#include "Support/TestHome.h"

namespace {

// Every test starts from an empty settings store of its own, as it does when CTest runs it alone: the
// views' models save what a test changes (the tray switch, keep open), and the next test's model would
// otherwise start from that, whichever test ran before it.
class SettingsOfItsOwn : public ::testing::EmptyTestEventListener {
 public:
  void OnTestStart(const ::testing::TestInfo&) override {
    folder_.emplace();
    Mossquill::Settings::UseFolder(folder_->Path());
  }
  void OnTestEnd(const ::testing::TestInfo&) override {
    Mossquill::Settings::UseFolder({});
    folder_.reset();
  }

 private:
  std::optional<Mossquill::Tests::TempFolder> folder_;
};

// Off screen, the suite's screen is joined by two of 3840 x 2160 device pixels at 150 % and 200 %, whose
// ratio Qt takes from their logical DPI as it takes an X display's from Xft.dpi: tests open windows there to
// see the views at those scales. They lie far to the right, where no window of another test goes.
bool AddScaledScreens(const std::filesystem::path& folder) {
  const char* platform = std::getenv("QT_QPA_PLATFORM");
  if (!platform || std::string(platform) != "offscreen") return true;
  const auto file = folder / "screens.json";
  std::ofstream out(file);
  out << R"({"screens": [)"
      << R"({"name": "", "x": 0, "y": 0, "width": 800, "height": 800, "logicalDpi": 96},)"
      << R"({"name": "150%", "x": 10000, "y": 0, "width": 3840, "height": 2160, "logicalDpi": 144},)"
      << R"({"name": "200%", "x": 20000, "y": 0, "width": 3840, "height": 2160, "logicalDpi": 192}]})";
  out.close();
  if (!out) return false;
  return ::setenv("QT_QPA_PLATFORM", ("offscreen:configfile=" + file.string()).c_str(), 1) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  const Mossquill::Tests::TestHome home("uitests", Mossquill::Tests::TestHome::Reports::ToFile);
  if (!home.Ready() || !AddScaledScreens(home.Path())) return 2;
  const auto environment = Mossquill::PlatformEnvironment::Read(&Mossquill::Tests::TestHome::Variable);
  environment.HandDown();
  Mossquill::Config::UseFolders(environment.Folders);
  Mossquill::Reporter::UseLineFile(home.ReportsFile());
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::UnitTest::GetInstance()->listeners().Append(new SettingsOfItsOwn);
  QApplication app(argc, argv);
  return RUN_ALL_TESTS();
}
