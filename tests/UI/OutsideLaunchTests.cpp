// The buttons that open something outside the program, over the system's real openers (stand-ins of the
// test's own): the step that says it opened is recorded only once the opener has the address, and a launch
// that failed is reported as the warning "link not opened".
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <ostream>
#include <string>
#include <string_view>
#include <tuple>

#include "Base/AppModel.h"
#include "BuildConfig.h"
#include "Platform/Activation/SystemSettings.h"
#include "Support/ReportLog.h"
#include "Support/StandInOpener.h"
#include "UI/AboutView.h"
#include "UI/FirstRunView.h"
#include "UI/SettingsView.h"

namespace Mossquill::Tests {
namespace {

struct Launch {
  std::string Name;
  std::string Scheme;
  std::string Why;
  std::string Step;  // recorded when the address was opened
  std::function<void(AppModel&)> Click;
};

void PrintTo(const Launch& launch, std::ostream* os) {
  *os << launch.Name;
}

// A copy that cannot install an update itself offers its download page.
void OfferManualUpdate(AppModel& model) {
  model.SetUpdate({UpdateKind::Manual, "1.1 (29)", std::nullopt, std::nullopt, std::nullopt});
}

const Launch launches[] = {
    {"SettingsDownloadUpdate", "https", "UpdateDownload", "settings: update download opened",
     [](AppModel& model) {
       OfferManualUpdate(model);
       SettingsView(model).Update_Click();
     }},
    {"AboutDownloadUpdate", "https", "UpdateDownload", "about: update download opened",
     [](AppModel& model) {
       OfferManualUpdate(model);
       AboutView(model).Action_Click();
     }},
    {"WelcomeTaskbarSettings", "ms-settings", "TaskbarSettings", "first run: taskbar settings opened",
     [](AppModel& model) { FirstRunView(model).Taskbar_Click(); }},
};

class OutsideLaunchTest : public ::testing::TestWithParam<std::tuple<Launch, bool>> {
 protected:
  // The desktop's settings program for the taskbar page, there only when the openers work.
  void StageSettingsProgram(bool there) {
    if (there) {
      const auto program = settingsPrograms_ / "xfce4-panel";
      std::ofstream(program) << "#!/bin/sh\ntouch '" << Ran().string() << "'\n";
      std::filesystem::permissions(program, std::filesystem::perms::owner_all);
    }
    SystemSettings::UseSearchPath({settingsPrograms_.Path()});
  }
  void TearDown() override { SystemSettings::UseSearchPath({}); }
  std::filesystem::path Ran() const { return settingsPrograms_ / "ran"; }

  TempFolder settingsPrograms_;
};

TEST_P(OutsideLaunchTest, OnlyALaunchThatWorkedIsRecordedAsOpenedAndAFailedOneIsReported) {
  const auto& [launch, opens] = GetParam();
  const StandInOpener opener(opens ? "exit 0" : NoMethodAvailable);
  StageSettingsProgram(opens);
  AppModel model;
  ReportLog reports;

  launch.Click(model);
  if (opens) {
    ASSERT_TRUE(reports.WaitFor(launch.Step).has_value());
    EXPECT_TRUE(reports.Named("link not opened").empty());
  } else {
    const auto warned = reports.WaitFor("link not opened");
    ASSERT_TRUE(warned.has_value());
    const auto prop = [&](std::string_view key) {
      const auto* value = warned->Props.Find(key);
      return value ? value->ToString() : std::string("<missing>");
    };
    EXPECT_EQ(prop("scheme"), launch.Scheme);
    EXPECT_EQ(prop("why"), launch.Why);
    EXPECT_TRUE(reports.Named(launch.Step).empty()) << "nothing was opened";
  }
  if (launch.Scheme == "https") {
    EXPECT_EQ(opener.Given(), std::string(Core::BuildConfig::DownloadPage) + "\n");
  } else if (opens) {
    EXPECT_TRUE(PumpUntil([&] { return std::filesystem::exists(Ran()); })) << "the settings program ran";
  }
}

INSTANTIATE_TEST_SUITE_P(Buttons, OutsideLaunchTest,
                         ::testing::Combine(::testing::ValuesIn(launches), ::testing::Bool()),
                         [](const auto& info) {
                           return std::get<0>(info.param).Name +
                                  (std::get<1>(info.param) ? "Opens" : "FindsNoOpener");
                         });

}  // namespace
}  // namespace Mossquill::Tests
