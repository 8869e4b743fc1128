// The self-check's outside screenshot harness: watches a check folder for "<name>.ready" markers, saves the
// rectangle each names (and the whole screen beside it) as PNG, and answers with "<name>.done". First waits
// for the desktop (a window manager and a tray host) and prints "ready"; ends when the file
// "<folder>/.harness-stop" appears.
#include <xcb/xcb.h>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QPixmap>
#include <QRect>
#include <QScreen>
#include <QTimer>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace {

xcb_atom_t Atom(xcb_connection_t* c, const char* name) {
  auto* reply =
      xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, std::uint16_t(std::strlen(name)), name), nullptr);
  const xcb_atom_t atom = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
  std::free(reply);
  return atom;
}

// A window manager has set its check window on the root, and the tray selection has an owner.
bool DesktopReady(xcb_connection_t* c) {
  auto* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
  auto* wm = xcb_get_property_reply(
      c, xcb_get_property(c, 0, screen->root, Atom(c, "_NET_SUPPORTING_WM_CHECK"), XCB_ATOM_WINDOW, 0, 1),
      nullptr);
  const bool managed = wm && xcb_get_property_value_length(wm) == 4;
  std::free(wm);
  auto* tray =
      xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, Atom(c, "_NET_SYSTEM_TRAY_S0")), nullptr);
  const bool hosted = tray && tray->owner != XCB_NONE;
  std::free(tray);
  return managed && hosted;
}

bool WaitForDesktop() {
  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  bool ready = false;
  for (int i = 0; i < 200 && !xcb_connection_has_error(c) && !(ready = DesktopReady(c)); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  xcb_disconnect(c);
  return ready;
}

// "X Y W H" as the program writes it; anything else is no rectangle.
bool ReadBounds(const QString& path, QRect& bounds) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return false;
  const auto parts = QString::fromUtf8(file.readAll()).split(' ');
  if (parts.size() != 4) return false;
  int values[4];
  for (int i = 0; i < 4; ++i) {
    bool ok = false;
    values[i] = parts[i].toInt(&ok);
    if (!ok) return false;
  }
  bounds = QRect(values[0], values[1], values[2], values[3]);
  return true;
}

bool Answer(const QDir& folder, const QString& name) {
  QScreen* screen = QGuiApplication::primaryScreen();
  if (!screen) return false;
  const QPixmap whole = screen->grabWindow(0);
  QRect bounds;
  bool ok = whole.save(folder.filePath(name + "-screen.png"), "PNG");
  if (ReadBounds(folder.filePath(name + ".ready"), bounds)) {
    // The panel may reach past the screen's edge; only what is on screen can be drawn.
    const QRect shown = bounds.intersected(QRect(QPoint(0, 0), whole.size()));
    if (!shown.isEmpty()) ok = whole.copy(shown).save(folder.filePath(name + ".png"), "PNG") && ok;
  } else {
    std::fprintf(stderr, "harness: %s.ready holds no rectangle\n", qPrintable(name));
  }
  QFile done(folder.filePath(name + ".done"));
  if (!done.open(QIODevice::WriteOnly)) return false;
  std::fprintf(stdout, "harness: %s saved\n", qPrintable(name));
  std::fflush(stdout);
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  QGuiApplication app(argc, argv);
  if (argc != 2) {
    std::fprintf(stderr, "usage: mossquill-check-harness FOLDER\n");
    return 2;
  }
  const QDir folder(QString::fromLocal8Bit(argv[1]));
  if (!WaitForDesktop()) {
    std::fprintf(stderr, "harness: no window manager and tray host on the display after 10 s\n");
    return 1;
  }
  std::printf("ready\n");
  std::fflush(stdout);
  int failures = 0;
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, [&] {
    for (const auto& ready : folder.entryList({"*.ready"}, QDir::Files | QDir::Hidden)) {
      const QString name = ready.chopped(6);
      if (QFile::exists(folder.filePath(name + ".done"))) continue;
      if (!Answer(folder, name)) ++failures;
    }
    if (QFile::exists(folder.filePath(".harness-stop"))) app.exit(failures == 0 ? 0 : 1);
  });
  poll.start(100);
  return app.exec();
}
