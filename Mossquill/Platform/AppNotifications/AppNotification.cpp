/*
 * Builds notification payloads as XML and reads them back. Encode percent-encodes argument pairs
 * into "key=value;..." text, and DecodePairs splits that text again. BuildPayload writes the text
 * into the toast's launch attribute and each button's arguments attribute, passing every text and
 * attribute value through AppendXml. Parse walks the same XML with a stream reader and collects
 * what BuildPayload wrote, so a payload built here parses back to matching content. The ToString
 * methods give readable one-line summaries.
 */
#include "Platform/AppNotifications/AppNotification.h"

#include <QString>
#include <QXmlStreamReader>

#include "Errors.h"
#include "Text.h"

namespace Mossquill {

namespace {

constexpr char Hex[] = "0123456789ABCDEF";

// Everything outside printable ASCII too: a value then stands in markup whatever bytes it holds.
bool NeedsEscape(unsigned char c) {
  // '%' is escaped as well, so a literal "%41" in a value comes back from decoding as "%41" rather
  // than a single letter.
  return c == '%' || c == ';' || c == '=' || c < 0x20 || c >= 0x7F;
}

void AppendEncoded(std::string& out, std::string_view text) {
  for (const unsigned char c : text) {
    if (NeedsEscape(c)) {
      out += '%';
      // High nibble, then low: ';' (0x3B) becomes "%3B".
      out += Hex[c >> 4];
      out += Hex[c & 0xF];
    } else {
      out += static_cast<char>(c);
    }
  }
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

std::string Decoded(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // A '%' counts only when two hex digits follow, either case; otherwise it is copied as is, so
    // "50%" decodes to "50%" and "%3b" to ";".
    if (text[i] == '%' && i + 2 < text.size() && HexValue(text[i + 1]) >= 0 && HexValue(text[i + 2]) >= 0) {
      out += static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

// XML 1.0 refuses most control characters, U+FFFE, U+FFFF and broken sequences outright, and a parser folds
// line breaks and tabs in attribute values into blanks (and a bare CR anywhere into LF) unless they are
// written as references.
void AppendXml(std::string& out, std::string_view text, bool attribute) {
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t start = at;
    // Next reads one code point and moves at past it; start keeps where it began, so a valid
    // character can be copied byte for byte.
    const char32_t c = Core::Utf8::Next(text, at);
    switch (c) {
      case U'&':
        out += "&amp;";
        break;
      case U'<':
        out += "&lt;";
        break;
      case U'>':
        out += "&gt;";
        break;
      case U'"':
        out += "&quot;";
        break;
      case U'\'':
        out += "&apos;";
        break;
      // Element text keeps tabs and LFs as they are, because only attribute values fold them.
      case U'\t':
        out += attribute ? "&#9;" : "\t";
        break;
      case U'\n':
        out += attribute ? "&#10;" : "\n";
        break;
      case U'\r':
        out += "&#13;";
        break;
      default:
        // Remaining control characters and the two noncharacters are dropped, not escaped, because
        // XML 1.0 allows no reference to them either.
        if (c < 0x20 || c == 0xFFFE || c == 0xFFFF) break;
        // This is written as a freshly encoded U+FFFD rather than by copying the source bytes,
        // which for a broken sequence are not valid UTF-8.
        if (c == 0xFFFD) {
          Core::Utf8::Append(out, c);  // a broken sequence, or the character itself
          break;
        }
        out.append(text.substr(start, at - start));
    }
  }
}

// Yields ` name="value"` including its leading blank, so results can follow an element name
// directly.
std::string Attribute(std::string_view name, std::string_view value) {
  std::string out = " ";
  out += name;
  out += "=\"";
  AppendXml(out, value, true);
  out += '"';
  return out;
}

std::string Quoted(std::string_view text) {
  return "\"" + std::string(text) + "\"";
}

}  // namespace

std::string AppNotificationArguments::Encode(const Pairs& pairs) {
  std::string out;
  for (const auto& [key, value] : pairs) {
    // The ';' goes only between pairs, so one pair encodes to "k=v" and no pairs to an empty text.
    if (!out.empty()) out += ';';
    AppendEncoded(out, key);
    out += '=';
    AppendEncoded(out, value);
  }
  return out;
}

AppNotificationArguments::Pairs AppNotificationArguments::DecodePairs(std::string_view text) {
  Pairs pairs;
  while (!text.empty()) {
    const auto end = text.find(';');
    const auto piece = text.substr(0, end);
    const auto equals = piece.find('=');
    // Empty pieces, as from ";;" or a trailing ";", are skipped; the first '=' splits, so "a=b=c"
    // gives key "a" and value "b=c".
    if (!piece.empty()) {
      if (equals == std::string_view::npos)
        pairs.emplace_back(Decoded(piece), std::string());
      else
        pairs.emplace_back(Decoded(piece.substr(0, equals)), Decoded(piece.substr(equals + 1)));
    }
    // The last piece has no ';' after it; otherwise remove_prefix(end + 1) steps past the
    // separator.
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return pairs;
}

std::map<std::string, std::string> AppNotificationArguments::Decode(std::string_view text) {
  std::map<std::string, std::string> map;
  // Pairs are assigned in order, so "k=1;k=2" leaves k mapped to "2".
  for (auto& [key, value] : DecodePairs(text)) map[std::move(key)] = std::move(value);
  return map;
}

AppNotificationButton& AppNotificationButton::AddArgument(std::string key, std::string value) {
  arguments_.emplace_back(std::move(key), std::move(value));
  return *this;
}

AppNotificationButton& AppNotificationButton::SetInputId(std::string id) {
  inputId_ = std::move(id);
  return *this;
}

AppNotificationBuilder& AppNotificationBuilder::AddArgument(std::string key, std::string value) {
  arguments_.emplace_back(std::move(key), std::move(value));
  return *this;
}

AppNotificationBuilder& AppNotificationBuilder::AddText(std::string text) {
  texts_.push_back(std::move(text));
  return *this;
}

AppNotificationBuilder& AppNotificationBuilder::SetAppLogoOverride(std::string uri, Crop crop) {
  logo_.emplace(std::move(uri), crop);
  return *this;
}

AppNotificationBuilder& AppNotificationBuilder::AddTextBox(std::string id, std::string placeHolder,
                                                           std::string title) {
  inputs_.push_back({std::move(id), std::move(placeHolder), std::move(title)});
  return *this;
}

AppNotificationBuilder& AppNotificationBuilder::AddButton(const AppNotificationButton& button) {
  buttons_.push_back(button);
  return *this;
}

std::string AppNotificationBuilder::BuildPayload() const {
  // The launch attribute is always written, empty when no argument was added, so Parse reads back
  // an empty Arguments.
  std::string xml = "<toast" + Attribute("launch", AppNotificationArguments::Encode(arguments_)) + ">";
  xml += "<visual><binding template=\"ToastGeneric\">";
  for (const auto& text : texts_) {
    xml += "<text>";
    AppendXml(xml, text, false);
    xml += "</text>";
  }
  if (logo_) {
    xml += "<image placement=\"appLogoOverride\"" + Attribute("src", logo_->first);
    // Only Circle adds hint-crop; Default writes no hint at all.
    if (logo_->second == Crop::Circle) xml += " hint-crop=\"circle\"";
    xml += "/>";
  }
  xml += "</binding></visual>";
  // The actions element appears only when there is at least one input or button.
  if (!inputs_.empty() || !buttons_.empty()) {
    xml += "<actions>";
    for (const auto& input : inputs_)
      xml += "<input" + Attribute("id", input.Id) + " type=\"text\"" +
             Attribute("placeHolderContent", input.PlaceHolder) + Attribute("title", input.Title) + "/>";
    for (const auto& button : buttons_) {
      xml += "<action" + Attribute("content", button.content_) +
             Attribute("arguments", AppNotificationArguments::Encode(button.arguments_));
      // An empty id writes no attribute, and Parse reads a missing attribute back as empty, so
      // both sides agree.
      if (!button.inputId_.empty()) xml += Attribute("hint-inputId", button.inputId_);
      xml += "/>";
    }
    xml += "</actions>";
  }
  xml += "</toast>";
  return xml;
}

AppNotification AppNotificationBuilder::BuildNotification() const {
  AppNotification notification;
  notification.Payload = BuildPayload();
  return notification;
}

// Elements are matched by name wherever they stand, not by position: the last logo image wins, and
// a second toast would overwrite Arguments.
AppNotificationContent AppNotificationContent::Parse(std::string_view payload) {
  QXmlStreamReader reader(QByteArray(payload.data(), static_cast<qsizetype>(payload.size())));
  AppNotificationContent content;
  bool toast = false;
  const auto attribute = [&](const char* name) {
    return reader.attributes().value(QLatin1String(name)).toString().toStdString();
  };
  while (!reader.atEnd()) {
    if (reader.readNext() != QXmlStreamReader::StartElement) continue;
    const auto name = reader.name();
    if (name == u"toast") {
      toast = true;
      content.Arguments = attribute("launch");
    } else if (name == u"text") {
      // readElementText reads up to the matching end tag and resolves references, so "&lt;" comes
      // back as '<'.
      content.Texts.push_back(reader.readElementText().toStdString());
    } else if (name == u"image" &&
               reader.attributes().value(QLatin1String("placement")) == QLatin1String("appLogoOverride")) {
      content.Logo = attribute("src");
      content.LogoCircle = reader.attributes().value(QLatin1String("hint-crop")) == QLatin1String("circle");
    } else if (name == u"input") {
      content.Inputs.push_back({attribute("id"), attribute("placeHolderContent"), attribute("title")});
    } else if (name == u"action") {
      content.Buttons.push_back({attribute("content"), attribute("arguments"), attribute("hint-inputId")});
    }
  }
  // Malformed input, such as an unclosed tag, ends the loop with an error set and is reported here
  // instead of partial content.
  if (reader.hasError())
    throw Core::FormatError("bad notification payload: " + reader.errorString().toStdString());
  // Well-formed XML without a toast element, such as "<x/>", is refused too.
  if (!toast) throw Core::FormatError("bad notification payload: no toast");
  return content;
}

std::string AppNotificationContent::ToString() const {
  std::string texts;
  // Texts are joined as "a", "b", with ", " placed only between items.
  for (const auto& text : Texts) texts += (texts.empty() ? "" : ", ") + Quoted(text);
  std::string buttons;
  for (const auto& button : Buttons)
    buttons += (buttons.empty() ? "" : ", ") + Quoted(button.Content) + " " + Quoted(button.Arguments) +
               (button.InputId.empty() ? "" : " input " + button.InputId);
  return "AppNotificationContent { Arguments = " + Quoted(Arguments) + ", Texts = [" + texts +
         "], Logo = " + (Logo ? Quoted(*Logo) : "none") + (LogoCircle ? " (circle)" : "") +
         ", Inputs = " + std::to_string(Inputs.size()) + ", Buttons = [" + buttons + "] }";
}

std::string AppNotification::ToString() const {
  return "AppNotification { Id = " + std::to_string(Id) + ", Group = " + Quoted(Group) +
         ", Tag = " + Quoted(Tag) + ", SuppressDisplay = " + (SuppressDisplay ? "True" : "False") +
         ", Expiration = " + (Expiration ? "set" : "none") + ", Payload = " + Quoted(Payload) + " }";
}

std::string AppNotificationActivatedEventArgs::ToString() const {
  std::string input;
  // Each input shows its key and byte count only, such as reply = (5 bytes).
  for (const auto& [key, value] : UserInput)
    input += (input.empty() ? "" : ", ") + key + " = (" + std::to_string(value.size()) + " bytes)";
  return "AppNotificationActivatedEventArgs { Argument = " + Quoted(Argument) +
         ", Arguments = " + std::to_string(Arguments.size()) + ", UserInput = [" + input + "] }";
}

std::string_view NameOf(AppNotificationSetting setting) {
  switch (setting) {
    case AppNotificationSetting::Enabled:
      return "Enabled";
    case AppNotificationSetting::DisabledForApplication:
      return "DisabledForApplication";
    case AppNotificationSetting::DisabledForUser:
      return "DisabledForUser";
    case AppNotificationSetting::DisabledByGroupPolicy:
      return "DisabledByGroupPolicy";
    case AppNotificationSetting::DisabledByManifest:
      return "DisabledByManifest";
    case AppNotificationSetting::Unsupported:
      return "Unsupported";
  }
  // Reached only for a value outside the named ones, as from an integer cast such as 9.
  return "Unsupported";
}

}  // namespace Mossquill
