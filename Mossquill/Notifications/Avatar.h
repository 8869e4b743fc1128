#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <QCoroTask>
#include "Notice.h"
#include "Platform/Network/HttpClient.h"

namespace Mossquill {

// Sender pictures: fetches the picture a mail notice points to and keeps it as a small file for the
// notification's logo, in "Mossquill/pictures" of the user's own temporary folder. The files only need to
// outlive their notifications (one day), so the folder tidies itself. Every failure leaves the notification
// without a picture: fetching never raises.
// UI thread: the state is made on first use and lives as long as the process; its waits resume there.
class Avatar {
 public:
  using Clock = std::function<std::chrono::system_clock::time_point()>;

  // For the whole exchange, body included.
  static constexpr std::chrono::seconds Limit{8};
  static constexpr std::uint64_t MaxBytes = 2 * 1024 * 1024;
  static constexpr std::size_t SafeLength = 64;
  static constexpr std::chrono::hours TidyEvery{1};
  static constexpr std::chrono::hours KeepFor{24};

  // The picture file of the mail's icon, written afresh under the mail id's safe name; nothing without an
  // icon or when the picture is refused (no success status, a media type other than PNG, JPEG or GIF, an
  // empty body or one over MaxBytes). Any other failure is reported as "sender logo not fetched".
  static QCoro::Task<std::optional<std::filesystem::path>> File(Core::Notice::Mail mail);

  // The id's ASCII letters, digits and "-", in order, at most the first SafeLength of them: a file name that
  // cannot leave the folder, whatever the service sends.
  static std::string Safe(std::string_view id);

  // At most once an hour: removes the pictures older than a day. A file that cannot be read or removed is
  // skipped; an error in listing the folder raises.
  static void Tidy();

  // The folder the pictures go to (made by the next fetch, not by this).
  static std::filesystem::path Folder();

  // UseTemp: the user's temporary folder, handed over by the entry (empty: the standard library's); the last
  // tidy is forgotten, as in a new process. Seams for tests, between fetches, besides it: UseClock: the UTC
  // clock (empty: the system's). UseTimers: the timers of the time limit (empty: the client's own), on a new
  // client.
  static void UseTemp(std::filesystem::path system);
  static void UseClock(Clock clock);
  static void UseTimers(HttpClient::TimerStart timers);
};

}  // namespace Mossquill
