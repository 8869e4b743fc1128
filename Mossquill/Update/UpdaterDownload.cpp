#include <cerrno>
#include <cstring>
#include <exception>
#include <fstream>
#include <system_error>

#include "AppFolders.h"
#include "Base/AppModel.h"
#include "Base/Log.h"
#include "Errors.h"
#include "Platform/Runtime/Tasks.h"
#include "Update/BuildFolders.h"
#include "Update/Updater.h"

namespace Mossquill {

namespace {

namespace fs = std::filesystem;
using namespace Core;

constexpr double ProgressStep = 0.02;

fs::path WithSuffix(const fs::path& folder, std::string_view suffix) {
  return fs::path(folder.string() + std::string(suffix));
}

[[noreturn]] void FileFailed(const char* what, const fs::path& path) {
  throw fs::filesystem_error(what, path, std::error_code(errno, std::generic_category()));
}

bool Denied(const fs::filesystem_error& error) {
  return error.code() == std::errc::permission_denied || error.code() == std::errc::operation_not_permitted;
}

// Whatever the download ended with, the package and a half-made extraction go. A file the system keeps is
// only logged; one this user may not remove takes the place of the outcome.
void RemoveLeftovers(const fs::path& package, const fs::path& extraction) {
  try {
    fs::remove(package);
    if (fs::exists(fs::symlink_status(extraction))) fs::remove_all(extraction);
  } catch (const fs::filesystem_error& error) {
    if (Denied(error)) throw;
    Log::Warn(std::string("update leftovers not removed: ") + error.what());
  }
}

}  // namespace

QCoro::Task<void> Updater::Fetch(const UpdateFeed& feed, fs::path package) {
  const auto alive = lifetime_.Watch();
  HttpRequestMessage request;
  request.Method = "GET";
  request.Uri = feed.Url.ToString();
  request.Inactivity = seams_.Inactivity.value_or(Inactivity);
  // Download hosts hand packages on to where they are kept; never from https to http.
  request.FollowRedirects = true;
  // Each task is made before it is awaited: g++ 12 destroys temporaries of a co_await expression twice.
  auto opening = http_.OpenAsync(std::move(request));
  auto stream = co_await std::move(opening);
  if (!alive) co_return;
  const auto failedOnTheWay = [&stream] {
    const auto& response = stream->Response();
    if (response.TimedOut) throw HttpRequestError("the update's download stalled");
    if (!response.Error.empty()) throw HttpRequestError(response.Error);
  };
  failedOnTheWay();
  const int status = stream->Response().StatusCode;
  if (status < 200 || status > 299)
    throw HttpRequestError("the update's download was answered " + std::to_string(status));

  std::ofstream out(package, std::ios::binary | std::ios::trunc);
  if (!out) FileFailed("update package not created", package);
  std::int64_t total = 0;
  double published = 0;
  for (;;) {
    auto reading = stream->ReadAsync(ReadSize);
    const auto piece = co_await std::move(reading);
    if (!alive) co_return;
    if (piece.empty()) break;
    // Bounded before it is written, so a server that sends more cannot fill the disk.
    total += std::int64_t(piece.size());
    if (total > feed.Size) throw InvalidDataError("the update is bigger than its feed says");
    if (!out.write(piece.data(), std::streamsize(piece.size())))
      FileFailed("update package not written", package);
    const double progress = double(total) / double(feed.Size);
    if (progress - published >= ProgressStep) {
      published = progress;
      auto state = model_.Update();
      state.Progress = progress;
      Publish(std::move(state));
    }
  }
  failedOnTheWay();
  out.close();
  if (!out) FileFailed("update package not written", package);
}

QCoro::Task<void> Updater::Download(UpdateFeed feed) {
  const auto alive = lifetime_.Watch();
  const auto folder = Root() / AppFolders::Name(feed.Build);
  const auto package = WithSuffix(folder, AppFolders::DownloadSuffix);
  const auto extraction = WithSuffix(folder, AppFolders::ExtractSuffix);
  const auto version = feed.Version + " (" + std::to_string(feed.Build) + ")";
  auto downloading = StateOf(UpdateKind::Downloading, version);
  downloading.Progress = 0.0;
  Publish(std::move(downloading));

  std::exception_ptr failure;
  try {
    auto fetching = Fetch(feed, package);
    co_await std::move(fetching);
    if (!alive) co_return;
    std::ifstream in(package, std::ios::binary);
    if (!in) FileFailed("update package not opened", package);
    if (!feed.Matches(in)) throw InvalidDataError("the update's download doesn't match its feed");
    in.close();
    Publish(StateOf(UpdateKind::Installing, version));
    const auto build = feed.Build;
    const auto limits = seams_.Unpacking;
    auto installing = Tasks::RunOnWorker([package, extraction, folder, build, limits] {
      BuildFolders::Install(package, extraction, folder, build, limits);
    });
    co_await std::move(installing);
  } catch (...) {
    failure = std::current_exception();
  }
  if (!alive) co_return;
  try {
    RemoveLeftovers(package, extraction);
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) std::rethrow_exception(failure);
}

}  // namespace Mossquill
