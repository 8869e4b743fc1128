// Times the read of a profile's cookie store and the memory it takes, for stores far beyond what the engine
// keeps: 400,000 rows, and one row with a 300 MB value. Each store is made in a child process, so that the
// parent's peak resident size shows the read alone. Each store also holds one ordinary cookie, which the read
// must find.
//
//   mossquill-bench-cookies [folder]   (default: a new folder under the temporary folder, removed after)
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include "Platform/WebView/WebViewCookieFile.h"

namespace {

constexpr const char* Layout =
    "CREATE TABLE cookies(creation_utc INTEGER NOT NULL, host_key TEXT NOT NULL, top_frame_site_key TEXT NOT "
    "NULL, name TEXT NOT NULL, value TEXT NOT NULL, encrypted_value BLOB NOT NULL DEFAULT x'', path TEXT NOT "
    "NULL, expires_utc INTEGER NOT NULL, is_secure INTEGER NOT NULL DEFAULT 0, is_httponly INTEGER NOT NULL "
    "DEFAULT 0, last_access_utc INTEGER NOT NULL DEFAULT 0, has_expires INTEGER NOT NULL DEFAULT 1, "
    "is_persistent INTEGER NOT NULL DEFAULT 1)";
// Expiry in the engine's time (microseconds since 1601): the year 2100.
constexpr const char* Rows =
    "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 400000) "
    "INSERT INTO cookies(creation_utc, host_key, top_frame_site_key, name, value, path, expires_utc) "
    "SELECT i, 'h' || (i % 5000) || '.example', '', 'n' || i, 'v', '/', 15969000000000000 FROM n";
constexpr const char* HugeValue =
    "INSERT INTO cookies(creation_utc, host_key, top_frame_site_key, name, value, path, expires_utc) "
    "VALUES(1, 'swollen.example', '', 'huge', printf('%.*c', 300000000, 'v'), '/', 15969000000000000)";
constexpr const char* Ordinary =
    "INSERT INTO cookies(creation_utc, host_key, top_frame_site_key, name, value, path, expires_utc) "
    "VALUES(500000, 'mossquill.example', '', 'mq_session_token', 'kept', '/', 15969000000000000)";

bool Make(const std::filesystem::path& file, const char* swell) {
  const pid_t child = ::fork();
  if (child == 0) {
    sqlite3* database = nullptr;
    bool made = sqlite3_open(file.c_str(), &database) == SQLITE_OK;
    for (const char* sql : {Layout, swell, Ordinary})
      made = made && sqlite3_exec(database, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
    sqlite3_close(database);
    ::_exit(made ? 0 : 1);
  }
  int status = 0;
  return child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

long PeakKb() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

}  // namespace

int main(int argc, char** argv) {
  namespace fs = std::filesystem;
  const bool own = argc < 2;
  const fs::path folder =
      own ? fs::temp_directory_path() / ("mossquill-bench-cookies-" + std::to_string(::getpid()))
          : fs::path(argv[1]);
  fs::create_directories(folder);
  int failed = 0;
  for (const auto& [name, swell] : {std::pair{"400000-rows", Rows}, std::pair{"300MB-value", HugeValue}}) {
    const fs::path file = folder / name;
    fs::remove(file);
    if (!Make(file, swell)) {
      std::printf("%s: the store could not be made\n", name);
      ++failed;
      continue;
    }
    const long before = PeakKb();
    const auto start = std::chrono::steady_clock::now();
    const auto cookies = Mossquill::WebViewCookieFile::Read(file);
    const auto ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    bool found = false;
    for (const auto& cookie : cookies) found = found || cookie.Value == "kept";
    std::printf("%s: %.1f ms, peak resident size +%ld KB, %zu cookies, the ordinary one %s\n", name, ms,
                PeakKb() - before, cookies.size(), found ? "found" : "MISSING");
    if (!found) ++failed;
    fs::remove(file);
  }
  if (own) fs::remove_all(folder);
  return failed == 0 ? 0 : 1;
}
