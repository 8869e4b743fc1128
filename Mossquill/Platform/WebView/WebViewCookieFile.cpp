#include "Platform/WebView/WebViewCookieFile.h"

#include <openssl/evp.h>

#include <sqlite3.h>

#include <QDateTime>
#include <QUrl>
#include <algorithm>
#include <memory>
#include <unordered_map>

namespace Mossquill {

namespace {

// The engine's times count microseconds from 1601-01-01 UTC.
constexpr std::int64_t EpochGapMicroseconds = 11'644'473'600'000'000;

// The key Chromium derives on Linux when no keyring hands it a password (v10), and the one it derives from
// an empty keyring password (v11).
constexpr std::string_view FixedPassword = "peanuts";
constexpr std::string_view Salt = "saltysalt";
constexpr int KeyLength = 16;
constexpr int BlockLength = 16;

std::optional<std::string> KeyFor(std::string_view version) {
  const std::string_view password = version == "v10" ? FixedPassword : std::string_view();
  unsigned char key[KeyLength];
  if (PKCS5_PBKDF2_HMAC_SHA1(password.data(), int(password.size()),
                             reinterpret_cast<const unsigned char*>(Salt.data()), int(Salt.size()), 1,
                             KeyLength, key) != 1)
    return std::nullopt;
  return std::string(reinterpret_cast<const char*>(key), KeyLength);
}

struct CipherDeleter {
  void operator()(EVP_CIPHER_CTX* context) const { EVP_CIPHER_CTX_free(context); }
};

std::optional<std::string> Crypt(bool encrypt, std::string_view version, std::string_view input) {
  const auto key = KeyFor(version);
  if (!key) return std::nullopt;
  const std::string iv(BlockLength, ' ');
  std::unique_ptr<EVP_CIPHER_CTX, CipherDeleter> context(EVP_CIPHER_CTX_new());
  if (!context) return std::nullopt;
  if (EVP_CipherInit_ex(context.get(), EVP_aes_128_cbc(), nullptr,
                        reinterpret_cast<const unsigned char*>(key->data()),
                        reinterpret_cast<const unsigned char*>(iv.data()), encrypt ? 1 : 0) != 1)
    return std::nullopt;
  std::string output(input.size() + BlockLength, '\0');
  int written = 0;
  int last = 0;
  if (EVP_CipherUpdate(context.get(), reinterpret_cast<unsigned char*>(output.data()), &written,
                       reinterpret_cast<const unsigned char*>(input.data()), int(input.size())) != 1)
    return std::nullopt;
  if (EVP_CipherFinal_ex(context.get(), reinterpret_cast<unsigned char*>(output.data()) + written, &last) !=
      1)
    return std::nullopt;
  output.resize(std::size_t(written + last));
  return output;
}

std::optional<std::int64_t> UnixMs(std::int64_t engineTime) {
  if (engineTime <= 0) return std::nullopt;
  return (engineTime - EpochGapMicroseconds) / 1000;
}

// The longest text or value SQLite hands this reader: a longer one fails its row before it is loaded. It
// leaves room for the engine's encrypted form of the longest value it keeps (prefix and padding).
constexpr int ValueLimit = int(WebViewCookieFile::MaxNameAndValue) + 64;
// How many steps of SQLite's machine run between two looks at the stop request.
constexpr int StepsBetweenLooks = 1000;

// The newest rows first: the engine gives every cookie it stores a higher row id. Only row ids are read, so
// no row's size matters here.
constexpr const char* NewestRows = "SELECT rowid FROM cookies ORDER BY rowid DESC LIMIT ?1";
// One row. SQLite counts a blob's length without loading it; any text or value longer than ValueLimit fails
// the row instead of being loaded (length() of a text would load it).
constexpr const char* OneRow =
    "SELECT host_key, name, value, encrypted_value, path, expires_utc, is_secure, is_httponly, has_expires, "
    "creation_utc FROM cookies WHERE rowid = ?1 AND is_persistent != 0 AND coalesce(length(encrypted_value), "
    "0) <= ?2";

struct DatabaseCloser {
  void operator()(sqlite3* database) const { sqlite3_close_v2(database); }
};
struct StatementFinalizer {
  void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};
using Database = std::unique_ptr<sqlite3, DatabaseCloser>;
using Statement = std::unique_ptr<sqlite3_stmt, StatementFinalizer>;

int StopRequested(void* stop) {
  return static_cast<const CancellationToken*>(stop)->IsCancellationRequested() ? 1 : 0;
}

// Read-only and immutable: SQLite takes no lock and writes nothing, so the engine's own hold on the store
// is never disturbed.
Database Open(const std::filesystem::path& file, const CancellationToken& stop) {
  QUrl uri = QUrl::fromLocalFile(QString::fromStdString(file.string()));
  uri.setQuery(QStringLiteral("immutable=1"));
  const QByteArray name = uri.toString(QUrl::FullyEncoded).toUtf8();
  sqlite3* opened = nullptr;
  const int result =
      sqlite3_open_v2(name.constData(), &opened, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, nullptr);
  Database database(opened);
  if (result != SQLITE_OK) return nullptr;
  sqlite3_limit(database.get(), SQLITE_LIMIT_LENGTH, ValueLimit);
  // The handler only reads the token, which outlives the connection.
  sqlite3_progress_handler(database.get(), StepsBetweenLooks, &StopRequested,
                           const_cast<CancellationToken*>(&stop));
  return database;
}

Statement Prepare(sqlite3* database, const char* sql) {
  sqlite3_stmt* prepared = nullptr;
  if (sqlite3_prepare_v2(database, sql, -1, &prepared, nullptr) != SQLITE_OK) {
    sqlite3_finalize(prepared);
    return nullptr;
  }
  return Statement(prepared);
}

std::string Text(sqlite3_stmt* row, int column) {
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(row, column));
  return text ? std::string(text, std::size_t(sqlite3_column_bytes(row, column))) : std::string();
}

std::string Bytes(sqlite3_stmt* row, int column) {
  const auto* bytes = static_cast<const char*>(sqlite3_column_blob(row, column));
  return bytes ? std::string(bytes, std::size_t(sqlite3_column_bytes(row, column))) : std::string();
}

// A cookie of the store with the time it was made.
struct Stored {
  WebViewCookie Cookie;
  std::int64_t Created = 0;
};

// The row's cookie, or nothing when it is over the engine's limits or sealed with a key not known here.
std::optional<Stored> ReadRow(sqlite3_stmt* row) {
  Stored stored;
  WebViewCookie& cookie = stored.Cookie;
  cookie.Domain = Text(row, 0);
  cookie.Name = Text(row, 1);
  cookie.Value = Text(row, 2);
  const std::string encrypted = Bytes(row, 3);
  if (cookie.Value.empty() && !encrypted.empty()) {
    auto plain = WebViewCookieFile::Decrypt(encrypted);
    if (!plain) return std::nullopt;
    cookie.Value = std::move(*plain);
  }
  cookie.Path = Text(row, 4);
  if (cookie.Path.empty()) cookie.Path = "/";
  if (sqlite3_column_int64(row, 8) != 0) cookie.ExpiresUnixMs = UnixMs(sqlite3_column_int64(row, 5));
  cookie.IsSecure = sqlite3_column_int64(row, 6) != 0;
  cookie.IsHttpOnly = sqlite3_column_int64(row, 7) != 0;
  stored.Created = sqlite3_column_int64(row, 9);
  if (cookie.Name.size() + cookie.Value.size() > WebViewCookieFile::MaxNameAndValue ||
      cookie.Domain.size() > WebViewCookieFile::MaxAttribute ||
      cookie.Path.size() > WebViewCookieFile::MaxAttribute)
    return std::nullopt;
  return stored;
}

// The row's cookie; nothing for a row that is not one to restore, or that failed (too long a text fails
// it, as does a damaged page).
std::optional<Stored> Fetch(sqlite3_stmt* query, sqlite3_int64 rowId) {
  sqlite3_reset(query);
  sqlite3_bind_int64(query, 1, rowId);
  sqlite3_bind_int(query, 2, ValueLimit);
  if (sqlite3_step(query) != SQLITE_ROW) return std::nullopt;
  return ReadRow(query);
}

// The store's newest rows, newest first.
std::vector<sqlite3_int64> NewestRowIds(sqlite3* database) {
  std::vector<sqlite3_int64> ids;
  const Statement query = Prepare(database, NewestRows);
  if (!query) return ids;
  sqlite3_bind_int64(query.get(), 1, sqlite3_int64(WebViewCookieFile::MaxCookies));
  while (sqlite3_step(query.get()) == SQLITE_ROW) ids.push_back(sqlite3_column_int64(query.get(), 0));
  return ids;
}

}  // namespace

std::optional<std::string> WebViewCookieFile::Decrypt(std::string_view encrypted) {
  if (encrypted.size() < 3) return std::nullopt;
  const std::string_view version = encrypted.substr(0, 3);
  if (version != "v10" && version != "v11") return std::nullopt;
  return Crypt(false, version, encrypted.substr(3));
}

std::string WebViewCookieFile::Encrypt(std::string_view plain, std::string_view version) {
  return std::string(version) + Crypt(true, version, plain).value_or("");
}

std::vector<WebViewCookie> WebViewCookieFile::Read(const std::filesystem::path& file,
                                                   const CancellationToken& stop) {
  std::vector<WebViewCookie> cookies;
  std::error_code error;
  if (!std::filesystem::is_regular_file(file, error)) return cookies;
  const Database database = Open(file, stop);
  if (!database) return cookies;
  const Statement query = Prepare(database.get(), OneRow);
  if (!query) return cookies;
  const std::int64_t now = QDateTime::currentMSecsSinceEpoch();
  std::vector<Stored> kept;
  std::unordered_map<std::string, std::size_t> perDomain;
  for (const sqlite3_int64 id : NewestRowIds(database.get())) {
    if (stop.IsCancellationRequested()) break;
    auto stored = Fetch(query.get(), id);
    if (!stored) continue;
    if (stored->Cookie.ExpiresUnixMs && *stored->Cookie.ExpiresUnixMs <= now) continue;
    if (++perDomain[stored->Cookie.Domain] > MaxPerDomain) continue;
    kept.push_back(std::move(*stored));
  }
  // Newest first so far; the mirror wants them as they were made.
  std::reverse(kept.begin(), kept.end());
  std::stable_sort(kept.begin(), kept.end(),
                   [](const Stored& a, const Stored& b) { return a.Created < b.Created; });
  cookies.reserve(kept.size());
  for (auto& stored : kept) cookies.push_back(std::move(stored.Cookie));
  return cookies;
}

}  // namespace Mossquill
