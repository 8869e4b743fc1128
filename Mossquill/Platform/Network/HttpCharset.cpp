#include "Platform/Network/HttpCharset.h"

#include <QByteArray>
#include <QStringDecoder>
#include <array>

#include "Text.h"

namespace Mossquill {

namespace {

// windows-1252 at 0x80-0x9F; the five bytes it leaves open read as the C1 controls, as browsers read them.
constexpr std::array<char16_t, 32> Windows1252High = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

bool IsWindows1252(std::string_view name) {
  for (const std::string_view label : {"windows-1252", "cp1252", "x-cp1252", "us-ascii", "ascii"}) {
    if (Core::Text::EqualsIgnoreCase(name, label)) return true;
  }
  return false;
}

std::string FromWindows1252(std::string_view body) {
  std::string out;
  out.reserve(body.size());
  for (const char c : body) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x80) {
      out += c;
    } else {
      Core::Utf8::Append(out, b < 0xA0 ? Windows1252High[b - 0x80] : char32_t(b));
    }
  }
  return out;
}

std::string_view TrimBlanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

}  // namespace

std::optional<std::string> HttpCharset::Of(std::string_view contentType) {
  // type/subtype *( ";" name "=" value ), a value possibly quoted.
  std::size_t at = contentType.find(';');
  while (at != std::string_view::npos) {
    const std::size_t next = contentType.find(';', at + 1);
    const std::string_view parameter =
        contentType.substr(at + 1, next == std::string_view::npos ? std::string_view::npos : next - at - 1);
    at = next;
    const auto equals = parameter.find('=');
    if (equals == std::string_view::npos) continue;
    if (!Core::Text::EqualsIgnoreCase(TrimBlanks(parameter.substr(0, equals)), "charset")) continue;
    std::string_view value = TrimBlanks(parameter.substr(equals + 1));
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
      value = value.substr(1, value.size() - 2);
    return std::string(value);
  }
  return std::nullopt;
}

std::optional<std::string> HttpCharset::Decode(std::string_view body, std::string_view contentType) {
  const std::string name = Of(contentType).value_or("utf-8");
  if (IsWindows1252(name)) return FromWindows1252(body);
  const auto encoding = QStringConverter::encodingForName(name.c_str());
  // "locale" is a name Qt knows, but no character set a peer can mean.
  if (!encoding || *encoding == QStringConverter::System) return std::nullopt;
  QStringDecoder decoder(*encoding);
  const QString text = decoder.decode(QByteArrayView(body.data(), qsizetype(body.size())));
  return text.toStdString();
}

}  // namespace Mossquill
