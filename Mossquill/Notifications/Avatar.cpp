#include "Notifications/Avatar.h"

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <exception>
#include <memory>
#include <system_error>
#include <utility>

#include "Base/Reporter.h"
#include "Errors.h"
#include "Platform/Files/AtomicFile.h"
#include "Platform/Files/PrivateFolder.h"
#include "Platform/Runtime/Cancellation.h"

namespace Mossquill {

namespace {

namespace fs = std::filesystem;
using TimePoint = std::chrono::system_clock::time_point;

struct State {
  fs::path System;  // the system's temporary folder; empty: the standard library's
  Avatar::Clock Now;
  HttpClient::TimerStart Timers;
  std::unique_ptr<HttpClient> Client;
  // Never at first, so the first fetch tidies.
  std::optional<TimePoint> LastTidy;
};

// Never destroyed: statics end after the application object, and a network manager must not be torn down
// without it.
State& Shared() {
  static State* const state = new State;
  return *state;
}

TimePoint Now() {
  const auto& clock = Shared().Now;
  return clock ? clock() : std::chrono::system_clock::now();
}

HttpClient& Client() {
  auto& state = Shared();
  // Its own cookies: the service's are none of the picture host's business.
  if (!state.Client) {
    HttpClient::Options options;
    options.Timers = state.Timers;
    options.OwnCookies = true;
    state.Client = std::make_unique<HttpClient>(std::move(options));
  }
  return *state.Client;
}

fs::path System() {
  const auto& system = Shared().System;
  return system.empty() ? fs::temp_directory_path() : system;
}

fs::path FolderIn(const fs::path& system) {
  return PrivateFolder::UserTemp(system) / "Mossquill" / "pictures";
}

// Exact and case-sensitive, parameters ignored.
std::optional<std::string_view> Extension(std::string_view contentType) {
  std::string_view type = contentType.substr(0, contentType.find(';'));
  while (!type.empty() && (type.front() == ' ' || type.front() == '\t')) type.remove_prefix(1);
  while (!type.empty() && (type.back() == ' ' || type.back() == '\t')) type.remove_suffix(1);
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 3> Types{{
      {"image/png", ".png"},
      {"image/jpeg", ".jpg"},
      {"image/gif", ".gif"},
  }};
  for (const auto& [name, extension] : Types)
    if (type == name) return extension;
  return std::nullopt;
}

// Whether a file last written at `written` is more than KeepFor older than `now`. Compared without
// subtracting the file's time, which may be any value a file system holds.
bool Stale(const timespec& written, TimePoint now) {
  using namespace std::chrono;
  if (now < TimePoint::min() + Avatar::KeepFor) return false;
  const auto limit = now - Avatar::KeepFor;
  const auto limitSeconds = floor<seconds>(limit);
  const auto limitNanos = duration_cast<nanoseconds>(limit - limitSeconds).count();
  const auto seconds = static_cast<std::int64_t>(limitSeconds.time_since_epoch().count());
  if (written.tv_sec != seconds) return written.tv_sec < seconds;
  return written.tv_nsec < limitNanos;
}

}  // namespace

QCoro::Task<std::optional<fs::path>> Avatar::File(Core::Notice::Mail mail) {
  if (!mail.Icon) co_return std::nullopt;
  try {
    const fs::path system = System();
    const fs::path folder = FolderIn(system);
    PrivateFolder::Make(system, folder);
    Tidy();

    HttpRequestMessage request;
    request.Method = "GET";
    request.Uri = mail.Icon->ToString();
    request.Limit = Limit;
    request.BodyMode = HttpBodyMode::Bytes;
    request.BytesCap = MaxBytes;
    request.FollowRedirects = true;
    const auto response = co_await Client().SendAsync(std::move(request));
    if (response.TimedOut) {
      throw OperationCanceledError("No picture within " + std::to_string(Limit.count()) + " seconds.");
    }
    if (!response.Error.empty()) throw HttpRequestError(response.Error);

    if (response.StatusCode < 200 || response.StatusCode > 299) co_return std::nullopt;
    const auto extension = Extension(response.ContentType);
    if (!extension) co_return std::nullopt;
    if (response.BodyCut || response.Body.empty()) co_return std::nullopt;

    const fs::path file = folder / (Safe(mail.Id) + std::string(*extension));
    AtomicFile::Options options;
    options.Subject = "sender picture";
    // A picture lost to a power cut costs nothing: the next notice fetches it again.
    options.Sync = false;
    AtomicFile::Write(file, response.Body, options);
    co_return file;
  } catch (...) {
    Reporter::Shared().Warn("sender logo not fetched", std::current_exception());
  }
  co_return std::nullopt;
}

std::string Avatar::Safe(std::string_view id) {
  std::string safe;
  for (const char c : id) {
    if (safe.size() == SafeLength) break;
    const bool kept = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
    if (kept) safe.push_back(c);
  }
  return safe;
}

void Avatar::Tidy() {
  auto& state = Shared();
  const TimePoint now = Now();
  if (state.LastTidy && now - *state.LastTidy < TidyEvery) return;
  state.LastTidy = now;

  for (const auto& entry : fs::directory_iterator(Folder())) {
    // Without following links: a link is removed itself, never what it points to.
    struct stat info {};
    if (::lstat(entry.path().c_str(), &info) != 0 || S_ISDIR(info.st_mode)) continue;
    if (Stale(info.st_mtim, now)) (void)::unlink(entry.path().c_str());
  }
}

fs::path Avatar::Folder() {
  return FolderIn(System());
}

void Avatar::UseTemp(fs::path system) {
  auto& state = Shared();
  state.System = std::move(system);
  state.LastTidy.reset();
}

void Avatar::UseClock(Clock clock) {
  Shared().Now = std::move(clock);
}

void Avatar::UseTimers(HttpClient::TimerStart timers) {
  auto& state = Shared();
  if (state.Client) state.Client->Cancel();
  state.Client.reset();
  state.Timers = std::move(timers);
}

}  // namespace Mossquill
