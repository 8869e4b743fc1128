// Parses arbitrary bytes and checks the reader and writer against each other.
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "FuzzCheck.h"
#include "Json.h"

using namespace Mossquill::Core;

namespace {

std::string_view TrimJsonWhiteSpace(std::string_view text) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

// Writes the value again: strings and names through the writer's escaping, numbers by their literal text.
void Write(JsonWriter& writer, const JsonValue& value) {
  switch (value.Kind()) {
    case JsonKind::Null:
      writer.Null();
      break;
    case JsonKind::False:
    case JsonKind::True:
      writer.Bool(value.Bool());
      break;
    case JsonKind::Number:
      writer.RawValue(value.NumberText());
      break;
    case JsonKind::String:
      writer.String(value.String());
      break;
    case JsonKind::Array:
      writer.StartArray();
      for (const auto& item : value.Items()) Write(writer, item);
      writer.EndArray();
      break;
    case JsonKind::Object:
      writer.StartObject();
      for (const auto& [name, member] : value.Members()) {
        writer.Key(name);
        Write(writer, member);
      }
      writer.EndObject();
      break;
  }
}

bool SameTree(const JsonValue& a, const JsonValue& b) {
  if (a.Kind() != b.Kind()) return false;
  switch (a.Kind()) {
    case JsonKind::Number:
      return a.NumberText() == b.NumberText();
    case JsonKind::String:
      return a.String() == b.String();
    case JsonKind::Array: {
      if (a.Items().size() != b.Items().size()) return false;
      for (std::size_t i = 0; i < a.Items().size(); ++i) {
        if (!SameTree(a.Items()[i], b.Items()[i])) return false;
      }
      return true;
    }
    case JsonKind::Object: {
      if (a.Members().size() != b.Members().size()) return false;
      for (std::size_t i = 0; i < a.Members().size(); ++i) {
        if (a.Members()[i].first != b.Members()[i].first) return false;
        if (!SameTree(a.Members()[i].second, b.Members()[i].second)) return false;
      }
      return true;
    }
    default:
      return true;
  }
}

void CheckValue(const JsonValue& value) {
  switch (value.Kind()) {
    case JsonKind::String: {
      const std::string quoted = JsonWriter::Quote(value.String());
      Check(JsonDocument::Parse(quoted).Root().String() == value.String());
      Check(JsonDocument::Parse(value.Raw()).Root().String() == value.String());
      break;
    }
    case JsonKind::Number: {
      Check(value.NumberText() == value.Raw());
      try {
        const double number = value.Double();
        Check(std::isfinite(number));
        const auto again = JsonDocument::Parse(JsonWriter::FormatNumber(number));
        Check(std::bit_cast<std::uint64_t>(again.Root().Double()) == std::bit_cast<std::uint64_t>(number));
      } catch (const OverflowError&) {
      }
      const auto int32 = value.TryInt32();
      const auto int64 = value.TryInt64();
      if (int32) Check(int64 && *int64 == *int32);
      if (int64) Check(value.Double() == static_cast<double>(*int64));
      break;
    }
    case JsonKind::Array:
      for (const auto& item : value.Items()) CheckValue(item);
      break;
    case JsonKind::Object:
      for (const auto& [name, member] : value.Members()) {
        const JsonValue* found = value.Find(name);
        Check(found != nullptr);
        for (const auto& [other, candidate] : value.Members()) {
          if (other == name) Check(&candidate <= found);
        }
        CheckValue(member);
      }
      break;
    default:
      break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  // Any bytes quote to a string literal that reads back to text which quotes the same way.
  const std::string quoted = JsonWriter::Quote(text);
  const auto quotedDocument = JsonDocument::Parse(quoted);
  Check(JsonWriter::Quote(quotedDocument.Root().String()) == quoted);

  std::optional<JsonDocument> document;
  try {
    document.emplace(JsonDocument::Parse(text));
  } catch (const JsonError& e) {
    Check(e.Offset() <= size);
    return 0;
  }
  const JsonValue& root = document->Root();
  Check(root.Raw() == TrimJsonWhiteSpace(text));
  // A valid document is valid UTF-8, so its bytes quote and read back unchanged.
  Check(quotedDocument.Root().String() == text);
  CheckValue(root);

  JsonWriter writer;
  Write(writer, root);
  const auto rewritten = JsonDocument::Parse(writer.Text());
  Check(SameTree(root, rewritten.Root()));
  return 0;
}
