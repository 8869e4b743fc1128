// Times the live connection against the local service: a registered device's LiveConnection is live, the
// service is told to push a notice to it, and the time runs from just before that control request is sent to
// the connection's NoticeArrived event (steady clock), one notice at a time. The service writes the notice to
// the socket while it handles the request and stamps nothing, so each figure holds the control request's own
// way to the service (HTTP over a kept-alive loopback connection) and its handling, the wss frame, and the
// connection reading and raising it; not the push answer's way back. The push request's own round trip is
// printed beside it for scale. A few warm-up pushes, which open the control connection, are not counted.
// The notices also go to the notifier, as the program hands them over, and a second figure runs to the moment
// the notification centre holds the notice's mail notification (built, its memory saved, shown); a notice has
// no picture, so no download is timed.
//
// A second part times sign-in to device live: the device registration of a new session, its live connection
// and subscription.
//
//   mossquill-bench-live [--notices N] [--sign-ins N]
#include <malloc.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QCoroTask>
#include "Base/AppModel.h"
#include "Base/Config.h"
#include "Base/Reporter.h"
#include "Json.h"
#include "Notifications/Api.h"
#include "Notifications/LiveConnection.h"
#include "Notifications/Notifier.h"
#include "Notifications/NotifierRegistration.h"
#include "Notifications/WindowsDevice.h"
#include "Platform/AppNotifications/AppNotificationManager.h"
#include "Platform/Network/WebSocket.h"
#include "Platform/PlatformEnvironment.h"
#include "Platform/Runtime/DispatcherQueue.h"
#include "ServiceProcess.h"
#include "Support/TestCertificate.h"
#include "Support/TestHome.h"

namespace Mossquill::Bench {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int WarmUp = 5;

// Runs the event loop until the condition holds or the limit passes; wakes on events, not on a poll, so a
// moment is recorded when its event is handled.
bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  QTimer wake;
  wake.start(5);
  while (!done()) {
    if (Clock::now() >= deadline) return false;
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents | QEventLoop::AllEvents);
  }
  return true;
}

// Runs a task of the program's to its end on this thread's loop; its value, or nothing when it failed.
template <typename T>
std::optional<T> Await(QCoro::Task<T> task, std::chrono::milliseconds limit) {
  struct Outcome {
    bool Done = false;
    std::optional<T> Value;
  };
  auto outcome = std::make_shared<Outcome>();
  auto keep = [](QCoro::Task<T> task, std::shared_ptr<Outcome> outcome) -> QCoro::Task<void> {
    try {
      outcome->Value = co_await std::move(task);
    } catch (const std::exception& error) {
      std::fprintf(stderr, "failed: %s\n", error.what());
    }
    outcome->Done = true;
  };
  auto kept = keep(std::move(task), outcome);
  if (!WaitFor([&] { return outcome->Done; }, limit)) return std::nullopt;
  return outcome->Value;
}

std::string MailNotice(const std::string& id) {
  return R"({"kind":"mail","id":")" + id +
         R"(","at":"2026-12-12T10:00:00Z","businessId":"b1","threadId":"t1","title":"Ada","subject":"Hello",)"
         R"("preview":"Hi there","url":"https://app.mossquill.example/inbox/t1"})";
}

struct Samples {
  std::vector<double> Values;
  void Add(double value) { Values.push_back(value); }
  // Nearest rank: the smallest value with at least that share of the values at or below it.
  double Rank(double share) const {
    if (Values.empty()) return 0;
    auto sorted = Values;
    std::sort(sorted.begin(), sorted.end());
    const auto rank = static_cast<std::size_t>(std::ceil(share * static_cast<double>(sorted.size())));
    return sorted[std::clamp<std::size_t>(rank, 1, sorted.size()) - 1];
  }
  double Median() const {
    auto sorted = Values;
    std::sort(sorted.begin(), sorted.end());
    if (sorted.empty()) return 0;
    const auto middle = sorted.size() / 2;
    return sorted.size() % 2 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
  }
  double Min() const { return Values.empty() ? 0 : *std::min_element(Values.begin(), Values.end()); }
  double Max() const { return Values.empty() ? 0 : *std::max_element(Values.begin(), Values.end()); }
};

double Ms(Clock::duration span) {
  return std::chrono::duration<double, std::milli>(span).count();
}

void Row(const char* name, const Samples& samples, const char* unit) {
  std::printf("| %-44s | %5zu | %9.3f | %9.3f | %9.3f | %9.3f | %-4s |\n", name, samples.Values.size(),
              samples.Min(), samples.Median(), samples.Rank(0.95), samples.Max(), unit);
}

struct Results {
  Samples PushToArrived, PushToShown, PushAnswer;
  int Failed = 0;
};

// Pushes the notices one at a time and times each; false when the connection could not be made live.
bool Measure(ServiceProcess& service, const std::string& deviceId, int notices, Notifier& notifier,
             const Api& api, Results& results) {
  LiveConnection connection(deviceId, api);
  bool live = false;
  std::string lastId;
  std::optional<Clock::time_point> arrived, shown;
  const auto states = connection.StateChanged.Add([&](LiveState state) { live = state == LiveState::Live; });
  const auto timing = connection.NoticeArrived.Add([&](const Core::Notice& notice) {
    const auto* mail = notice.As<Core::Notice::Mail>();
    if (mail && mail->Id == lastId) arrived = Clock::now();
  });
  // After the timing listener, as the device hands notices to the notifier.
  const auto showing =
      connection.NoticeArrived.Add([&](const Core::Notice& notice) { notifier.Show(notice); });
  // The moment the centre takes the notice's notification: it announces each one as it takes it.
  const auto inCentre = [&] { return shown.has_value(); };
  const auto taken = AppNotificationManager::Default().NotificationShown.Add(
      [&](const AppNotificationManager::Shown& notification) {
        if (!shown && notification.Notification.Tag == lastId) shown = Clock::now();
      });
  connection.SetRunning(true);
  connection.Connect();
  bool ok = WaitFor([&] { return live; }, 30s);
  // Let the catch-up that follows the subscription end before the first push.
  WaitFor([] { return false; }, 300ms);

  QNetworkAccessManager network;
  QNetworkRequest request(service.Url("/_test/live/push"));
  request.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
  for (int i = 0; ok && i < WarmUp + notices; ++i) {
    lastId = "n" + std::to_string(i);
    const std::string body = R"({"device":)" + Core::JsonWriter::Quote(deviceId) + R"(,"notice":)" +
                             Core::JsonWriter::Quote(MailNotice(lastId)) + "}";
    arrived.reset();
    shown.reset();
    std::optional<Clock::time_point> answered;
    const auto sent = Clock::now();
    QNetworkReply* reply = network.post(request, QByteArray::fromStdString(body));
    QObject::connect(reply, &QNetworkReply::finished, [&answered] { answered = Clock::now(); });
    const bool done = WaitFor([&] { return inCentre() && arrived && answered; }, 10s);
    const bool delivered = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() == 200 &&
                           reply->readAll().contains("\"delivered\":1");
    // An answer still coming must not write into this round's moments after it ends.
    QObject::disconnect(reply, nullptr, nullptr, nullptr);
    reply->abort();
    // Not deleteLater: a loop run by processEvents never deletes what was handed to it, and the bench's own
    // replies would then grow with the number of notices.
    delete reply;
    if (!done || !delivered || !live) {
      ++results.Failed;
      continue;
    }
    if (i < WarmUp) continue;
    results.PushToArrived.Add(Ms(*arrived - sent));
    results.PushToShown.Add(Ms(*shown - sent));
    results.PushAnswer.Add(Ms(*answered - sent));
  }

  connection.Stop();
  WaitFor([] { return false; }, 200ms);
  return ok;
}

// What the notification centre holds and what the process uses once the notices were shown: neither may grow
// with the number of notices a long-running program has seen.
struct Memory {
  std::size_t Held = 0;       // notifications the centre holds
  std::size_t HeldBytes = 0;  // their payloads and texts
  std::size_t Heap = 0;       // the process's heap in use
  std::size_t Resident = 0, Peak = 0;
};

// A line "Name:   1234 kB" of /proc/self/status, in bytes.
std::size_t StatusBytes(const std::string& name) {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind(name + ":", 0) == 0)
      return std::strtoull(line.c_str() + name.size() + 1, nullptr, 10) * 1024;
  return 0;
}

Memory MeasureMemory() {
  Memory memory;
  for (const auto& held : AppNotificationManager::Default().Current()) {
    ++memory.Held;
    memory.HeldBytes += held.Notification.Payload.size() + held.Notification.Tag.size() +
                        held.Notification.Group.size() + held.Content.Arguments.size();
    for (const auto& text : held.Content.Texts) memory.HeldBytes += text.size();
    for (const auto& button : held.Content.Buttons)
      memory.HeldBytes += button.Content.size() + button.Arguments.size();
  }
  memory.Heap = mallinfo2().uordblks;
  memory.Resident = StatusBytes("VmRSS");
  memory.Peak = StatusBytes("VmHWM");
  return memory;
}

QCoro::Task<std::optional<std::string>> Give(std::string header) {
  co_return header;
}

// Signs a new user in for each run and times the device registration from the session change it is told of
// to the model's Delivery turning On (the live connection subscribed): once from the call, which holds the
// registration's settle time, and once from the moment it read the cookies, which does not.
void MeasureSignIns(ServiceProcess& service, int runs, Notifier& notifier, Samples& fromChange,
                    Samples& fromRead, int& failed) {
  std::string cookie;
  const Api api([&cookie] { return Give(cookie); });
  std::optional<Clock::time_point> read;
  AppModel model;
  WindowsDeviceHooks hooks;
  hooks.CookieHeaderAsync = [&] {
    read = Clock::now();
    return Give(cookie);
  };
  {
    WindowsDevice device(model, notifier, api, std::move(hooks), *DispatcherQueue::Ui());
    for (int i = 0; i < runs; ++i) {
      cookie = service.SignIn("bench" + std::to_string(i));
      read.reset();
      model.SetDelivery(Delivery::SignedOut);
      const auto changed = Clock::now();
      device.SessionMayHaveChanged();
      if (!WaitFor([&] { return model.Delivery() == Delivery::On; }, 30s) || !read) {
        ++failed;
        continue;
      }
      const auto live = Clock::now();
      fromChange.Add(Ms(live - changed));
      fromRead.Add(Ms(live - *read));
    }
  }
  WaitFor([] { return false; }, 200ms);
}

}  // namespace
}  // namespace Mossquill::Bench

int main(int argc, char** argv) {
  using namespace Mossquill;
  using namespace Mossquill::Bench;
  // The settings, log and reports of this run stay in a private temporary folder, removed at the end.
  const Tests::TestHome home("bench-live", Tests::TestHome::Reports::ToFile);
  if (!home.Ready()) return 2;
  const auto environment = PlatformEnvironment::Read(&Tests::TestHome::Variable);
  environment.HandDown();
  Config::UseFolders(environment.Folders);
  Reporter::UseLineFile(home.ReportsFile());
  QCoreApplication app(argc, argv);
  int notices = 200;
  int signIns = 10;
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::string(argv[i]) == "--notices") notices = std::max(1, std::atoi(argv[i + 1]));
    if (std::string(argv[i]) == "--sign-ins") signIns = std::max(1, std::atoi(argv[i + 1]));
  }

  const auto certificate = Tests::TestCertificate::Make(home.Path() / "tls");
  if (!certificate) {
    std::fprintf(stderr, "no certificate: openssl failed\n");
    return 2;
  }
  ServiceProcess service;
  service.Start({"--tls-cert", QString::fromStdString(certificate->Certificate.string()), "--tls-key",
                 QString::fromStdString(certificate->Key.string())});
  WebSocket::TrustOnLoopback(certificate->Pem());
  Config::UseBase(service.BaseUrl());

  // Signed in, and registered as this install's device, as the program would be.
  const std::string cookie = service.SignIn();
  const Api api([cookie]() -> QCoro::Task<std::optional<std::string>> { co_return cookie; });
  const auto registered =
      Await(api.Call("POST", Api::RegisterPath(), Api::Body({{"install", Config::Install()}})), 30s);
  const auto deviceId = registered ? Api::Read(*registered, {"device", "id"}) : std::nullopt;
  if (!deviceId) {
    std::fprintf(stderr, "the device could not be registered\n");
    return 1;
  }

  // Registered with the notification centre before anything else, as the program's entry does.
  NotifierRegistration registration(AppNotificationManager::Default());
  registration.Begin();
  AppModel model;
  Notifier notifier(model, *DispatcherQueue::Ui(), api, registration);

  Results results;
  const bool live = Measure(service, *deviceId, notices, notifier, api, results);
  const Memory memory = MeasureMemory();
  Samples signInToLive, readToLive;
  int signInsFailed = 0;
  MeasureSignIns(service, signIns, notifier, signInToLive, readToLive, signInsFailed);
  service.Stop();
  if (!live) {
    std::fprintf(stderr, "the live connection did not go live\n");
    return 1;
  }

  std::printf("LiveConnection against the local service: %d notices pushed one at a time (%d failed)\n",
              notices, results.Failed);
  std::printf(
      "WindowsDevice: %d sign-ins of new users, each registered and live (%d failed; settle time %lld "
      "ms)\n\n",
      signIns, signInsFailed,
      static_cast<long long>(std::chrono::milliseconds(WindowsDevice::SettleTime).count()));
  std::printf("| %-44s | %5s | %9s | %9s | %9s | %9s | %-4s |\n", "measure", "n", "min", "median", "p95",
              "max", "unit");
  std::printf("|%s|%s|%s|%s|%s|%s|%s|\n", std::string(46, '-').c_str(), std::string(7, '-').c_str(),
              std::string(11, '-').c_str(), std::string(11, '-').c_str(), std::string(11, '-').c_str(),
              std::string(11, '-').c_str(), std::string(6, '-').c_str());
  Row("push request sent to NoticeArrived", results.PushToArrived, "ms");
  Row("push request sent to shown in the centre", results.PushToShown, "ms");
  Row("push request sent to its answer (for scale)", results.PushAnswer, "ms");
  Row("session change to device live", signInToLive, "ms");
  Row("cookies read to device live", readToLive, "ms");
  const auto mib = [](std::size_t bytes) { return static_cast<double>(bytes) / (1024.0 * 1024.0); };
  std::printf("\nAfter the %d notices were shown:\n", notices + WarmUp);
  std::printf("| %-44s | %12s |\n", "memory", "value");
  std::printf("|%s|%s|\n", std::string(46, '-').c_str(), std::string(14, '-').c_str());
  std::printf("| %-44s | %12zu |\n", "notifications the centre holds", memory.Held);
  std::printf("| %-44s | %9.1f KiB |\n", "their payloads and texts",
              static_cast<double>(memory.HeldBytes) / 1024.0);
  std::printf("| %-44s | %9.1f MiB |\n", "process heap in use", mib(memory.Heap));
  std::printf("| %-44s | %9.1f MiB |\n", "process resident", mib(memory.Resident));
  std::printf("| %-44s | %9.1f MiB |\n", "process resident at its peak", mib(memory.Peak));
  return results.Failed || signInsFailed ? 1 : 0;
}
