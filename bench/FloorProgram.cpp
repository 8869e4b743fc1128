// The floor the program is measured against: a bare QtWebEngine program with one window and one web view
// showing the local service's start page, nothing else. It keeps a persistent profile in its home as the
// program does, opens its window as the program opens the panel for a returning user (the same size and
// place, shown at start), and writes the same marks the program's benchmark probe writes to the file named
// by "MOSSQUILL_BENCH_MARKS": "frame" at the first paint after each showing, "navigating" and "loaded" for
// the first load, "press" and "hidden" for a press (SIGUSR1 hides or shows the window), "reload" and
// "reloaded" for a reload (SIGUSR2). SIGTERM ends it normally.
//
//   MOSSQUILL_TEST_BASE_URL=http://127.0.0.1:<port> mossquill-floor
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QApplication>
#include <QDir>
#include <QEvent>
#include <QScreen>
#include <QSocketNotifier>
#include <QStandardPaths>
#include <QUrl>
#include <QWebEngineLoadingInfo>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineView>
#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <string>
#include <string_view>

namespace {

int wakePipe[2] = {-1, -1};

void OnSignal(int number) {
  const int kept = errno;
  const char byte = static_cast<char>(number);
  [[maybe_unused]] const auto written = ::write(wakePipe[1], &byte, 1);
  errno = kept;
}

long long MonotonicNs() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<long long>(now.tv_sec) * 1'000'000'000LL + now.tv_nsec;
}

class Marks {
 public:
  explicit Marks(const char* file) : file_(file ? file : "") {}
  void Mark(std::string_view name) const {
    if (file_.empty()) return;
    std::ofstream out(file_, std::ios::binary | std::ios::app);
    out << name << ' ' << MonotonicNs() << '\n';
  }

 private:
  std::string file_;
};

class Page : public QWebEnginePage {
 public:
  Page(QWebEngineProfile* profile, const Marks& marks) : QWebEnginePage(profile), marks_(marks) {}

 protected:
  bool acceptNavigationRequest(const QUrl&, NavigationType, bool isMainFrame) override {
    if (isMainFrame && !navigated_) {
      navigated_ = true;
      marks_.Mark("navigating");
    }
    return true;
  }

 private:
  const Marks& marks_;
  bool navigated_ = false;
};

// The window: marks its first paint after each showing, as the program's probe does.
class Window : public QWebEngineView {
 public:
  explicit Window(const Marks& marks) : marks_(marks) {}

  void Toggle() {
    marks_.Mark("press");
    if (isVisible()) {
      hide();
      marks_.Mark("hidden");
    } else {
      show();
      raise();
      activateWindow();
    }
  }

 protected:
  bool event(QEvent* event) override {
    if (event->type() == QEvent::Show) Watch(true);
    if (event->type() == QEvent::Hide) Watch(false);
    return QWebEngineView::event(event);
  }

  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Paint && watched->isWidgetType() &&
        static_cast<QWidget*>(watched)->window() == this) {
      Watch(false);
      marks_.Mark("frame");
    }
    return QWebEngineView::eventFilter(watched, event);
  }

 private:
  void Watch(bool watch) {
    if (watch == watching_) return;
    watching_ = watch;
    if (watch) {
      qApp->installEventFilter(this);
    } else {
      qApp->removeEventFilter(this);
    }
  }

  const Marks& marks_;
  bool watching_ = false;
};

}  // namespace

int main(int argc, char** argv) {
  if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY") && !std::getenv("QT_QPA_PLATFORM")) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    ::setenv("QT_QUICK_BACKEND", "software", 0);
  }
  if (::geteuid() == 0) ::setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 0);
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("mossquill-floor"));
  QApplication::setQuitOnLastWindowClosed(false);
  const Marks marks(std::getenv("MOSSQUILL_BENCH_MARKS"));

  if (::socketpair(AF_UNIX, SOCK_STREAM, 0, wakePipe) != 0) return 2;
  for (int number : {SIGUSR1, SIGUSR2, SIGTERM, SIGINT}) {
    struct sigaction action {};
    action.sa_handler = OnSignal;
    action.sa_flags = SA_RESTART;
    ::sigaction(number, &action, nullptr);
  }

  const QString folder = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
  QDir().mkpath(folder);
  QWebEngineProfile profile(QStringLiteral("floor"));
  profile.setPersistentStoragePath(folder + QStringLiteral("/Profile"));
  profile.setCachePath(folder + QStringLiteral("/Cache"));
  profile.setHttpCacheType(QWebEngineProfile::DiskHttpCache);
  profile.setPersistentCookiesPolicy(QWebEngineProfile::AllowPersistentCookies);
  auto* page = new Page(&profile, marks);

  Window window(marks);
  window.setPage(page);
  window.setWindowTitle(QStringLiteral("floor"));
  // The panel's size and place for a returning user without a stored place.
  if (QScreen* screen = QGuiApplication::primaryScreen()) {
    const QRect area = screen->availableGeometry();
    const int width = std::min(1040, area.width() * 4 / 5);
    const int height = std::min(720, area.height() * 4 / 5);
    window.setGeometry(area.x() + (area.width() - width) / 2,
                       area.y() + static_cast<int>((area.height() - height) * 0.4), width, height);
  }

  bool loaded = false;
  bool reloading = false;
  QObject::connect(page, &QWebEnginePage::loadingChanged, &window, [&](const QWebEngineLoadingInfo& info) {
    if (info.status() != QWebEngineLoadingInfo::LoadSucceededStatus || info.isErrorPage()) {
      if (!loaded && info.status() == QWebEngineLoadingInfo::LoadFailedStatus) marks.Mark("failed");
      return;
    }
    if (!loaded) {
      loaded = true;
      marks.Mark("loaded");
    } else if (reloading) {
      reloading = false;
      marks.Mark("reloaded");
    }
  });

  QSocketNotifier wake(wakePipe[0], QSocketNotifier::Read);
  QObject::connect(&wake, &QSocketNotifier::activated, &window, [&] {
    char number = 0;
    if (::read(wakePipe[0], &number, 1) != 1) return;
    switch (number) {
      case SIGUSR1:
        window.Toggle();
        break;
      case SIGUSR2:
        marks.Mark("reload");
        reloading = true;
        page->triggerAction(QWebEnginePage::Reload);
        break;
      default:
        QApplication::quit();
        break;
    }
  });

  const QByteArray base = qgetenv("MOSSQUILL_TEST_BASE_URL");
  QUrl start(QString::fromUtf8(base.isEmpty() ? QByteArray("https://app.mossquill.example") : base));
  start.setPath(QStringLiteral("/inbox"));
  start.setQuery(QString());
  start.setFragment(QString());
  window.show();
  window.load(start);
  const int code = QApplication::exec();
  window.setPage(nullptr);
  delete page;
  return code;
}
