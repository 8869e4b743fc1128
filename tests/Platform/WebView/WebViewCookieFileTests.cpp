// The profile's cookie store read at start: a store made here in the engine's own layout, and the real
// engine's store across a restart.
#include <gtest/gtest.h>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QVariant>

#include <chrono>
#include <string>
#include <vector>

#include "Platform/Runtime/Cancellation.h"
#include "Platform/WebView/WebViewCookieFile.h"
#include "Platform/WebView/WebViewCookieManager.h"
#include "ServiceProcess.h"
#include "WebViewHarness.h"

namespace Mossquill {
namespace {

using Tests::Await;
using Tests::WaitUntil;

constexpr std::int64_t EpochGapMicroseconds = 11'644'473'600'000'000;

std::int64_t EngineTime(std::chrono::system_clock::time_point at) {
  return std::chrono::duration_cast<std::chrono::microseconds>(at.time_since_epoch()).count() +
         EpochGapMicroseconds;
}

struct Row {
  std::string Host;
  std::string Name;
  std::string Value;
  QByteArray Encrypted;
  std::string Path = "/";
  std::int64_t Expires = 0;  // engine time; 0 for a session cookie
  bool Secure = false;
  bool HttpOnly = false;
};

// A store in the engine's layout, held open by a connection of its own as the running engine holds it.
class EngineStore {
 public:
  explicit EngineStore(const std::filesystem::path& file) {
    auto database = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), Name);
    database.setDatabaseName(QString::fromStdString(file.string()));
    EXPECT_TRUE(database.open());
    Exec(
        "CREATE TABLE cookies(creation_utc INTEGER NOT NULL, host_key TEXT NOT NULL, top_frame_site_key TEXT "
        "NOT NULL, name TEXT NOT NULL, value TEXT NOT NULL, encrypted_value BLOB DEFAULT '', path TEXT NOT "
        "NULL, expires_utc INTEGER NOT NULL, is_secure INTEGER NOT NULL, is_httponly INTEGER NOT NULL, "
        "last_access_utc INTEGER NOT NULL, has_expires INTEGER NOT NULL DEFAULT 1, is_persistent INTEGER NOT "
        "NULL DEFAULT 1, priority INTEGER NOT NULL DEFAULT 1, samesite INTEGER NOT NULL DEFAULT -1, "
        "source_scheme INTEGER NOT NULL DEFAULT 0, source_port INTEGER NOT NULL DEFAULT -1, is_same_party "
        "INTEGER NOT NULL DEFAULT 0)");
  }
  ~EngineStore() {
    { QSqlDatabase::database(Name, false).close(); }
    QSqlDatabase::removeDatabase(Name);
  }

  void Add(const Row& row) {
    QSqlQuery query(QSqlDatabase::database(Name, false));
    query.prepare(
        "INSERT INTO cookies(creation_utc, host_key, top_frame_site_key, name, value, encrypted_value, path, "
        "expires_utc, is_secure, is_httponly, last_access_utc, has_expires, is_persistent) "
        "VALUES(?, ?, '', ?, ?, ?, ?, ?, ?, ?, 0, ?, ?)");
    query.addBindValue(QVariant::fromValue<qint64>(++created_));
    query.addBindValue(QString::fromStdString(row.Host));
    query.addBindValue(QString::fromStdString(row.Name));
    query.addBindValue(QString::fromStdString(row.Value));
    query.addBindValue(row.Encrypted);
    query.addBindValue(QString::fromStdString(row.Path));
    query.addBindValue(QVariant::fromValue<qint64>(row.Expires));
    query.addBindValue(row.Secure ? 1 : 0);
    query.addBindValue(row.HttpOnly ? 1 : 0);
    query.addBindValue(row.Expires != 0 ? 1 : 0);
    query.addBindValue(row.Expires != 0 ? 1 : 0);
    EXPECT_TRUE(query.exec());
  }
  // `count` cookies named prefix0, prefix1 ... in that order, spread over `domains` domains
  // (prefix0.example ...), each made after the one before.
  void AddMany(const std::string& prefix, int count, int domains, std::int64_t expires) {
    QSqlQuery query(QSqlDatabase::database(Name, false));
    query.prepare(
        "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i + 1 < ?) "
        "INSERT INTO cookies(creation_utc, host_key, top_frame_site_key, name, value, path, expires_utc, "
        "is_secure, is_httponly, last_access_utc) "
        "SELECT ? + i, ? || (i % ?) || '.example', '', ? || i, 'v', '/', ?, 0, 0, 0 FROM n");
    query.addBindValue(count);
    query.addBindValue(QVariant::fromValue<qint64>(created_ + 1));
    query.addBindValue(QString::fromStdString(prefix));
    query.addBindValue(domains);
    query.addBindValue(QString::fromStdString(prefix));
    query.addBindValue(QVariant::fromValue<qint64>(expires));
    EXPECT_TRUE(query.exec());
    created_ += count;
  }
  void Exec(const char* sql) { EXPECT_TRUE(QSqlQuery(QSqlDatabase::database(Name, false)).exec(sql)) << sql; }

 private:
  static constexpr const char* Name = "engine-store";
  std::int64_t created_ = 13'300'000'000'000'000;
};

std::vector<std::string> Pairs(const std::vector<WebViewCookie>& cookies) {
  std::vector<std::string> pairs;
  for (const auto& c : cookies) pairs.push_back(c.Name + "=" + c.Value);
  return pairs;
}

TEST(WebViewCookieFile, ReadsTheStoreWhileTheEngineHoldsItLockedAndDecryptsItsValues) {
  QTemporaryDir dir;
  const std::filesystem::path file = dir.path().toStdString() + "/Cookies";
  const auto now = std::chrono::system_clock::now();
  const std::int64_t nextWeek = EngineTime(now + std::chrono::hours(24 * 7));
  EngineStore store(file);
  store.Add({"127.0.0.1", "mq_session_token", "", WebViewCookieFile::Encrypt("tok-1").c_str(), "/", nextWeek,
             false, true});
  store.Add({".mossquill.example", "theme", "dark", {}, "/settings", nextWeek, true, false});
  // A session cookie that the engine wrote but will not restore.
  store.Add({"127.0.0.1", "page", "1", {}, "/", 0});
  store.Add({"127.0.0.1", "old", "gone", {}, "/", EngineTime(now - std::chrono::hours(1))});
  store.Add({"127.0.0.1", "unknownKey", "", QByteArray("v99whatever"), "/", nextWeek});
  // The running engine keeps its store under an exclusive lock.
  store.Exec("PRAGMA locking_mode=EXCLUSIVE");
  store.Exec("BEGIN EXCLUSIVE");

  const auto cookies = WebViewCookieFile::Read(file);
  store.Exec("COMMIT");
  ASSERT_EQ(Pairs(cookies), (std::vector<std::string>{"mq_session_token=tok-1", "theme=dark"}));
  EXPECT_EQ(cookies[0].Domain, "127.0.0.1");
  EXPECT_TRUE(cookies[0].IsHttpOnly);
  ASSERT_TRUE(cookies[0].ExpiresUnixMs);
  EXPECT_NEAR(double(*cookies[0].ExpiresUnixMs),
              double(std::chrono::duration_cast<std::chrono::milliseconds>(
                         (now + std::chrono::hours(24 * 7)).time_since_epoch())
                         .count()),
              1.0);
  EXPECT_EQ(cookies[1].Domain, ".mossquill.example");
  EXPECT_EQ(cookies[1].Path, "/settings");
  EXPECT_TRUE(cookies[1].IsSecure);
  EXPECT_FALSE(cookies[1].IsSession());
}

TEST(WebViewCookieFile, AMissingOrBrokenStoreGivesNoCookies) {
  QTemporaryDir dir;
  EXPECT_TRUE(WebViewCookieFile::Read(dir.path().toStdString() + "/Cookies").empty());
  QFile broken(dir.path() + "/Broken");
  ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
  broken.write("not a database at all, not even close to one");
  broken.close();
  EXPECT_TRUE(WebViewCookieFile::Read(dir.path().toStdString() + "/Broken").empty());
}

TEST(WebViewCookieFile, OnlyTheEnginesOwnEncryptionIsUndone) {
  // "abc" as the engine writes it: AES-128-CBC, IV of sixteen blanks, the key PBKDF2-HMAC-SHA1 of the fixed
  // password ("v10") or of an empty one ("v11") with the salt "saltysalt" and one round (made with openssl).
  const auto engine = [](const char* version, const char* hex) {
    return std::string(version) + QByteArray::fromHex(hex).toStdString();
  };
  EXPECT_EQ(WebViewCookieFile::Decrypt(engine("v10", "00eb6e0b42c5e8dcb7bf57c6110af18d")), "abc");
  EXPECT_EQ(WebViewCookieFile::Decrypt(engine("v11", "1b02d40a0d381daa1568e4081d3d39d2")), "abc");
  EXPECT_EQ(WebViewCookieFile::Encrypt("abc"), engine("v10", "00eb6e0b42c5e8dcb7bf57c6110af18d"));
  EXPECT_EQ(WebViewCookieFile::Decrypt(engine("v11", "00eb6e0b42c5e8dcb7bf57c6110af18d")), std::nullopt)
      << "under the other key the padding does not check out";
  EXPECT_EQ(WebViewCookieFile::Decrypt("plain"), std::nullopt);
  EXPECT_EQ(WebViewCookieFile::Decrypt("v10short"), std::nullopt);
}

// Rows the engine itself would never keep are skipped, however long their texts; the others still come.
TEST(WebViewCookieFile, RowsOverTheEnginesSizesAreSkipped) {
  QTemporaryDir dir;
  const std::filesystem::path file = dir.path().toStdString() + "/Cookies";
  const std::int64_t nextWeek = EngineTime(std::chrono::system_clock::now() + std::chrono::hours(24 * 7));
  struct Case {
    Row Stored;
    bool Kept;
  };
  const std::string host = "127.0.0.1";
  const std::vector<Case> cases = {
      {{host, "fits", std::string(4096 - 4, 'v'), {}, "/", nextWeek}, true},
      {{host, "long", std::string(4096 - 3, 'v'), {}, "/", nextWeek}, false},
      {{host, "sealedFits", "", QByteArray::fromStdString(WebViewCookieFile::Encrypt(std::string(4000, 'v'))),
        "/", nextWeek},
       true},
      {{host, "sealedLong", "", QByteArray::fromStdString(WebViewCookieFile::Encrypt(std::string(5000, 'v'))),
        "/", nextWeek},
       false},
      {{host, "hugeText", std::string(4 << 20, 'v'), {}, "/", nextWeek}, false},
      {{host, "hugeBlob", "", QByteArray(4 << 20, 'x'), "/", nextWeek}, false},
      {{std::string(1025, 'd'), "longDomain", "1", {}, "/", nextWeek}, false},
      {{host, "longPath", "1", {}, "/" + std::string(1024, 'p'), nextWeek}, false},
      {{host, "last", "1", {}, "/", nextWeek}, true},
  };
  std::vector<std::string> expected;
  {
    EngineStore store(file);
    for (const auto& c : cases) {
      store.Add(c.Stored);
      if (c.Kept) expected.push_back(c.Stored.Name);
    }
  }
  std::vector<std::string> names;
  for (const auto& cookie : WebViewCookieFile::Read(file)) names.push_back(cookie.Name);
  EXPECT_EQ(names, expected);
}

// A store far beyond what the engine keeps: of its newest rows, the newest of each domain, in creation order.
TEST(WebViewCookieFile, OnlyTheNewestCookiesWithinTheEnginesCountsAreRead) {
  QTemporaryDir dir;
  const std::filesystem::path file = dir.path().toStdString() + "/Cookies";
  const std::int64_t nextWeek = EngineTime(std::chrono::system_clock::now() + std::chrono::hours(24 * 7));
  {
    EngineStore store(file);
    store.Add({"old.example", "old", "1", {}, "/", nextWeek});
    store.AddMany("many", 3400, 40, nextWeek);
    store.AddMany("busy", 200, 1, nextWeek);
    store.Add({"127.0.0.1", "new", "1", {}, "/", nextWeek});
  }
  const auto cookies = WebViewCookieFile::Read(file);
  std::vector<std::string> busy;
  std::size_t many = 0;
  for (const auto& cookie : cookies) {
    if (cookie.Domain == "busy0.example") busy.push_back(cookie.Name);
    if (cookie.Name.starts_with("many")) ++many;
  }
  // The newest 3300 rows: "new", the 200 of the busy domain and 3099 of the others.
  ASSERT_EQ(busy.size(), WebViewCookieFile::MaxPerDomain);
  EXPECT_EQ(busy.front(), "busy20");
  EXPECT_EQ(busy.back(), "busy199");
  EXPECT_EQ(many, 3099u);
  ASSERT_FALSE(cookies.empty());
  EXPECT_EQ(cookies.back().Name, "new");
  EXPECT_EQ(cookies.front().Name, "many301") << "the oldest of the rows read";
}

TEST(WebViewCookieFile, AReadAskedToStopEndsWithoutTheRest) {
  QTemporaryDir dir;
  const std::filesystem::path file = dir.path().toStdString() + "/Cookies";
  {
    EngineStore store(file);
    store.AddMany("c", 100, 1, EngineTime(std::chrono::system_clock::now() + std::chrono::hours(1)));
  }
  ASSERT_EQ(WebViewCookieFile::Read(file).size(), 100u);
  CancellationSource stop;
  stop.Cancel();
  EXPECT_TRUE(WebViewCookieFile::Read(file, stop.Token()).empty());
}

// The real engine: a session signed in before a restart is in the mirror right after it, before any page
// loads.
TEST(WebViewCookieFile, TheMirrorHoldsTheSameCookiesAfterARestartOfTheEngine) {
  ServiceProcess service;
  service.Start();
  const std::string base = service.BaseUrl() + "/";
  Tests::WebViewHarness harness;
  WebViewCore& core = harness.Start();
  // The page's session cookie, then a lasting one from signing in in its place, and another lasting one.
  harness.Load(service.BaseUrl() + "/web/cookie");
  harness.Load(service.BaseUrl() + "/signin?user=ada");
  std::vector<std::string> before;
  ASSERT_TRUE(WaitUntil([&] {
    before = Pairs(Await(core.CookieManager().GetCookiesAsync(base)));
    return before.size() == 2 && before[0] != "mq_session_token=abc123";
  })) << ::testing::PrintToString(before);

  harness.Destroy();
  // The engine writes its store as it ends, on a thread of its own.
  const std::string store = harness.Folder() + "/Profile/Cookies";
  ASSERT_TRUE(WaitUntil([&] { return WebViewCookieFile::Read(store).size() == 2; }));
  WebViewCore& again = harness.Restart();
  EXPECT_EQ(Pairs(Await(again.CookieManager().GetCookiesAsync(base))), before);
}

}  // namespace
}  // namespace Mossquill
