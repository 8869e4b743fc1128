// The windows suite draws real markup over the real platform layer, without a display.
#include <gtest/gtest.h>

#include <QApplication>
#include <optional>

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

}  // namespace

int main(int argc, char** argv) {
  const Mossquill::Tests::TestHome home("uitests", Mossquill::Tests::TestHome::Reports::ToFile);
  if (!home.Ready()) return 2;
  const auto environment = Mossquill::PlatformEnvironment::Read(&Mossquill::Tests::TestHome::Variable);
  environment.HandDown();
  Mossquill::Config::UseFolders(environment.Folders);
  Mossquill::Reporter::UseLineFile(home.ReportsFile());
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::UnitTest::GetInstance()->listeners().Append(new SettingsOfItsOwn);
  QApplication app(argc, argv);
  return RUN_ALL_TESTS();
}
