#include "Platform/WebView/WebViewCookieFile.h"

#include <openssl/evp.h>

#include <QDateTime>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QUrl>
#include <QUuid>
#include <QVariant>
#include <memory>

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

// One connection per read, named uniquely, so reads on several threads never share one.
class Connection {
 public:
  explicit Connection(const std::filesystem::path& file)
      : name_(QStringLiteral("cookies-") + QUuid::createUuid().toString(QUuid::WithoutBraces)) {
    QSqlDatabase database = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name_);
    // Immutable: SQLite takes no lock and writes nothing, so the engine's own hold on the store is never
    // disturbed.
    QUrl uri = QUrl::fromLocalFile(QString::fromStdString(file.string()));
    uri.setScheme(QStringLiteral("file"));
    uri.setQuery(QStringLiteral("immutable=1"));
    database.setDatabaseName(uri.toString(QUrl::FullyEncoded));
    database.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY;QSQLITE_OPEN_URI"));
    open_ = database.open();
  }
  ~Connection() {
    { QSqlDatabase::database(name_, false).close(); }
    QSqlDatabase::removeDatabase(name_);
  }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  bool IsOpen() const { return open_; }
  QSqlDatabase Database() const { return QSqlDatabase::database(name_, false); }

 private:
  QString name_;
  bool open_ = false;
};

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

std::vector<WebViewCookie> WebViewCookieFile::Read(const std::filesystem::path& file) {
  std::vector<WebViewCookie> cookies;
  std::error_code error;
  if (!std::filesystem::is_regular_file(file, error)) return cookies;
  const Connection connection(file);
  if (!connection.IsOpen()) return cookies;
  {
    QSqlQuery query(connection.Database());
    query.setForwardOnly(true);
    if (!query.exec(QStringLiteral(
            "SELECT host_key, name, value, encrypted_value, path, expires_utc, is_secure, "
            "is_httponly, has_expires FROM cookies WHERE is_persistent != 0 ORDER BY creation_utc")))
      return cookies;
    const std::int64_t now = QDateTime::currentMSecsSinceEpoch();
    while (query.next()) {
      WebViewCookie cookie;
      cookie.Domain = query.value(0).toString().toStdString();
      cookie.Name = query.value(1).toString().toStdString();
      cookie.Value = query.value(2).toString().toStdString();
      const QByteArray encrypted = query.value(3).toByteArray();
      if (cookie.Value.empty() && !encrypted.isEmpty()) {
        const auto plain = Decrypt(std::string_view(encrypted.constData(), std::size_t(encrypted.size())));
        if (!plain) continue;
        cookie.Value = *plain;
      }
      cookie.Path = query.value(4).toString().toStdString();
      if (cookie.Path.empty()) cookie.Path = "/";
      if (query.value(8).toLongLong() != 0) cookie.ExpiresUnixMs = UnixMs(query.value(5).toLongLong());
      cookie.IsSecure = query.value(6).toLongLong() != 0;
      cookie.IsHttpOnly = query.value(7).toLongLong() != 0;
      if (cookie.ExpiresUnixMs && *cookie.ExpiresUnixMs <= now) continue;
      cookies.push_back(std::move(cookie));
    }
  }
  return cookies;
}

}  // namespace Mossquill
