#include <gtest/gtest.h>

#include <QColor>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QTemporaryDir>
#include <QVariantList>
#include <QVariantMap>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>

#include "Base/AppModel.h"
#include "Base/Log.h"
#include "Base/Settings.h"
#include "Check/Scenes.h"
#include "Check/StoreImages.h"
#include "Errors.h"
#include "Platform/Views/DisplayArea.h"
#include "Platform/Views/MarkupView.h"
#include "Support/Running.h"
#include "Support/TestFiles.h"

namespace Mossquill {
namespace {

namespace fs = std::filesystem;

std::string ReadAll(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Every log line written to the folder's day files.
std::string LogText(const fs::path& folder) {
  std::string text;
  for (const auto& entry : fs::directory_iterator(folder))
    if (entry.path().extension() == ".log") text += ReadAll(entry.path());
  return text;
}

QColor PixelAt(const QImage& image, int x, int y) {
  return QColor::fromRgba(image.pixel(x, y));
}

// One full run is shared by the suite: drawing every scene takes a while.
class ScenesTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // One 1920 x 1040 display at 100 %: the windows are as high as their views.
    const QRect work(0, 0, 1920, 1040);
    DisplayAreas::StageForTests(std::vector<DisplayArea>{{work, work, 96}});
    folder_ = new QTemporaryDir();
    const fs::path root = folder_->path().toStdString();
    Log::UseFolder(root / "logs");
    Settings::UseFolder(root / "data");
    // What the user keeps: the staged models must neither read nor change it.
    Settings::SetBool("keepOpen", false);
    Settings::SetBool("showInTray", false);
    Settings::Save();
    settingsBefore_ = new std::string(ReadAll(root / "data" / "settings.json"));
    Tests::Running<int> run(Shots::Run(root / "screens"));
    Tests::PumpUntil([&] { return run.Done(); }, std::chrono::minutes(5));
    drawn_ = run.Done() && !run.outcome->Error ? *run.outcome->Value : -1;
    Log::Flush();
    if (const QString copy = qEnvironmentVariable("MOSSQUILL_VIEW_SHOTS"); !copy.isEmpty()) {
      for (const auto& entry : fs::recursive_directory_iterator(root / "screens")) {
        if (!entry.is_regular_file()) continue;
        const auto relative = fs::relative(entry.path(), root / "screens");
        const QString target = copy + "/" + QString::fromStdString(relative.string());
        QDir().mkpath(QFileInfo(target).path());
        QFile::remove(target);
        QFile::copy(QString::fromStdString(entry.path().string()), target);
      }
    }
  }
  static void TearDownTestSuite() {
    DisplayAreas::StageForTests(std::nullopt);
    delete settingsBefore_;
    delete folder_;
  }

  static fs::path Root() { return folder_->path().toStdString(); }
  static fs::path Screens() { return Root() / "screens"; }
  static QImage Image(const std::string& name) {
    return QImage(QString::fromStdString((Screens() / (name + ".png")).string()));
  }

  static QTemporaryDir* folder_;
  static std::string* settingsBefore_;
  static int drawn_;
};

QTemporaryDir* ScenesTest::folder_ = nullptr;
std::string* ScenesTest::settingsBefore_ = nullptr;
int ScenesTest::drawn_ = 0;

TEST_F(ScenesTest, EveryScene_IsWrittenUnderItsNameAtItsSize) {
  const auto& shots = Shots::Build();
  ASSERT_EQ(shots.size(), 43u);
  EXPECT_EQ(shots.front().Name, "window-loading");
  EXPECT_EQ(shots.back().Name, "about-checking");
  EXPECT_EQ(drawn_, 43);
  std::set<std::string> names;
  for (const auto& shot : shots) {
    SCOPED_TRACE(shot.Name);
    names.insert(shot.Name);
    const QImage image = Image(shot.Name);
    ASSERT_FALSE(image.isNull());
    EXPECT_EQ(image.width(), static_cast<int>(shot.Width));
    if (shot.Panel) {
      EXPECT_EQ(image.height(), static_cast<int>(shot.PanelHeight));
    } else {
      // The title strip and the view below it, as high as the view asks (the staged display never caps it).
      EXPECT_GT(image.height(), 32 + 100);
      EXPECT_NE(image.height(), 560) << "still at its provisional height";
    }
    // 96 dots per inch at a scale of 1.
    EXPECT_NEAR(image.dotsPerMeterX() * 0.0254, 96, 0.5);
    EXPECT_TRUE(image.hasAlphaChannel());
  }
  EXPECT_EQ(names.size(), shots.size()) << "scene names repeat";
  std::size_t files = 0;
  for (const auto& entry : fs::directory_iterator(Screens())) files += entry.path().extension() == ".png";
  EXPECT_EQ(files, shots.size());
  EXPECT_NE(LogText(Root() / "logs").find("shots: 43 of 43 drawn in " + Screens().string()),
            std::string::npos);
}

TEST_F(ScenesTest, StoreImages_AreWrittenScaledUp) {
  struct Expected {
    const char* File;
    int Width;
    int Height;  // 0: as high as its content
  };
  const Expected table[] = {{"band@2x.png", 2080, 64},
                            {"settings@2x.png", 1200, 0},
                            {"tray@6x.png", 3840, 288},
                            {"menu@6x.png", 1416, 0},
                            {"notification@6x.png", 2184, 0}};
  for (const auto& expected : table) {
    SCOPED_TRACE(expected.File);
    const QImage image(QString::fromStdString((Screens() / "store" / expected.File).string()));
    ASSERT_FALSE(image.isNull());
    EXPECT_EQ(image.width(), expected.Width);
    if (expected.Height > 0)
      EXPECT_EQ(image.height(), expected.Height);
    else
      EXPECT_GT(image.height(), 600);
  }
  const auto images = StoreShots::Images();
  ASSERT_EQ(images.size(), 5u);
  EXPECT_EQ(images[1].FileName(), "settings@2x.png");
  EXPECT_NE(LogText(Root() / "logs").find("store shots: 5 of 5 drawn in " + (Screens() / "store").string()),
            std::string::npos);
  // The taskbar corner: its light grey, and dark clock text drawn sharp at six times the size.
  const QImage tray(QString::fromStdString((Screens() / "store" / "tray@6x.png").string()));
  EXPECT_EQ(PixelAt(tray, 30, 100), QColor("#eeeeee"));
  EXPECT_EQ(PixelAt(tray, 30, 2), QColor("#fafafa"));
  // The rounded mock-ups stand on nothing: clear corners, their faint outline, their own fill within it.
  struct Card {
    const char* File;
    QColor Outline;
    QColor Fill;
  };
  for (const Card& card : {Card{"menu@6x.png", QColor(0, 0, 0, 0x26), QColor("#f9f9f9")},
                           Card{"notification@6x.png", QColor(0, 0, 0, 0x1f), QColor("#fbfbfb")}}) {
    SCOPED_TRACE(card.File);
    const QImage image(QString::fromStdString((Screens() / "store" / card.File).string()));
    ASSERT_FALSE(image.isNull());
    const int right = image.width() - 1;
    const int bottom = image.height() - 1;
    for (const QPoint corner : {QPoint(0, 0), QPoint(right, 0), QPoint(0, bottom), QPoint(right, bottom),
                                QPoint(6, 6), QPoint(right - 6, bottom - 6)})
      EXPECT_EQ(PixelAt(image, corner.x(), corner.y()).alpha(), 0) << corner.x() << "," << corner.y();
    EXPECT_EQ(PixelAt(image, 300, 2), card.Outline);
    EXPECT_EQ(PixelAt(image, 2, 300), card.Outline);
    EXPECT_EQ(PixelAt(image, 300, bottom - 2), card.Outline);
    EXPECT_EQ(PixelAt(image, 300, 10), card.Fill);
    EXPECT_EQ(PixelAt(image, 20, 20), card.Fill) << "within the rounded outline";
  }
}

TEST_F(ScenesTest, StagedModels_LeaveTheSettingsAlone) {
  EXPECT_EQ(ReadAll(Root() / "data" / "settings.json"), *settingsBefore_);
  EXPECT_FALSE(Settings::GetBool("keepOpen", true));
  EXPECT_FALSE(Settings::GetBool("showInTray", true));
  // A staged model neither takes the stored values nor stores its own.
  auto model = AppModel::Staged();
  EXPECT_TRUE(model->ShowInTray());
  model->SetKeepOpen(true);
  model->SetShowInTray(false);
  model->SetShowInTray(true);
  EXPECT_FALSE(Settings::GetBool("showInTray", true));
  EXPECT_FALSE(Settings::GetBool("keepOpen", true));
}

TEST_F(ScenesTest, Pictures_ShowTheStagedState) {
  // The framed windows' title strip takes the scene's theme.
  EXPECT_EQ(PixelAt(Image("settings"), 300, 4), QColor("#fbfaf7"));
  EXPECT_EQ(PixelAt(Image("settings-dark"), 300, 4), QColor("#202124"));
  EXPECT_EQ(PixelAt(Image("about-dark"), 300, 4), QColor("#202124"));
  EXPECT_EQ(PixelAt(Image("first-run"), 300, 4), QColor("#fbfaf7"));
  // A ready panel shows the plain page below its band: the sidebar, its edge, the reading pane.
  const QImage band = Image("window-band");
  EXPECT_EQ(PixelAt(band, 100, 200), QColor("#f1ece2"));
  EXPECT_EQ(PixelAt(band, 288, 200), QColor("#e2e1db"));
  EXPECT_EQ(PixelAt(band, 700, 200), QColor("#ffffff"));
  // Anything but a ready page is covered by the overlay.
  EXPECT_NE(PixelAt(Image("window-offline"), 100, 400), QColor("#f1ece2"));
  // The recorder's staged states change what the Settings window draws, each its own way.
  const QImage settings = Image("settings");
  const QImage recording = Image("settings-shortcut-recording");
  const QImage held = Image("settings-shortcut-held");
  const QImage taken = Image("settings-shortcut-taken");
  EXPECT_NE(settings, recording);
  EXPECT_NE(recording, held);
  EXPECT_NE(settings, taken);
}

// What the mock-ups say, read from their markup before anything is drawn.
TEST(StoreMockupsTest, ShowTheMailAndTheShortcutAsWritten) {
  StoreElement notification = StoreShots::Notification();
  ASSERT_NE(notification.Element, nullptr);
  const auto text = [&](const char* name) {
    return notification.Element->Find(QString::fromLatin1(name))->property("text").toString();
  };
  EXPECT_EQ(text("Title"), QString::fromUtf8("Lena Harwick \u00B7 Alderway Goods"));
  EXPECT_EQ(text("Subject"), "Favours for our wedding");
  EXPECT_EQ(text("Body"), "Could you make sixty small candles in Sea Salt, ready to ship by 12 June?");
  EXPECT_EQ(text("Reply"), "Yes, we can make sixty by 12 June.");
  // The mail's lines are never read as markup, whatever they hold.
  for (const char* name : {"Title", "Subject", "Body"})
    EXPECT_EQ(notification.Element->Find(QString::fromLatin1(name))->property("textFormat").toInt(), 0)
        << name << " is not plain text";
  const QVariantMap data = notification.Element->Root()->property("texts").toMap();
  EXPECT_EQ(data.value("Buttons").toStringList(), (QStringList{"Send", "Done", "Mark as read"}));

  StoreElement menu = StoreShots::Menu();
  ASSERT_NE(menu.Element, nullptr);
  const QVariantList items = menu.Element->Root()->property("texts").toMap().value("Items").toList();
  ASSERT_EQ(items.size(), 7);
  const QVariantMap first = items.front().toMap();
  EXPECT_EQ(first.value("text").toString(), "Open Mossquill");
  EXPECT_EQ(first.value("shortcut").toString(), "Win+Ctrl+I");
  EXPECT_TRUE(first.value("bold").toBool());
  EXPECT_TRUE(first.value("highlighted").toBool());
  EXPECT_EQ(items.back().toMap().value("text").toString(), "Quit Mossquill");
}

TEST(ScenesRunTest, AFailingScene_IsLoggedAndSkipped) {
  QTemporaryDir folder;
  const fs::path root = folder.path().toStdString();
  Log::UseFolder(root / "logs");
  Shots::Shot broken = Shots::Build().at(9);
  broken.Name = "broken";
  broken.View = [](AppModel&) -> ShotContent { throw Core::FormatError("no view today", 7); };
  std::vector<Shots::Shot> shots{Shots::Build().at(6), broken, Shots::Build().at(42)};
  Tests::Running<int> run(Shots::Run(root / "out", shots));
  Tests::PumpUntil([&] { return run.Done(); }, std::chrono::minutes(1));
  ASSERT_TRUE(run.Done());
  EXPECT_EQ(run.Get(), 2);
  EXPECT_TRUE(fs::exists(root / "out" / "window-band.png"));
  EXPECT_TRUE(fs::exists(root / "out" / "about-checking.png"));
  EXPECT_FALSE(fs::exists(root / "out" / "broken.png"));
  Log::Flush();
  const std::string log = LogText(root / "logs");
  EXPECT_NE(log.find("shot broken failed: FormatError 0x00000007 no view today "), std::string::npos) << log;
  EXPECT_NE(log.find("shots: 2 of 3 drawn in " + (root / "out").string()), std::string::npos) << log;
}

}  // namespace
}  // namespace Mossquill
