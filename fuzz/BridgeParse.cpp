// Any text the page posts: Parse never raises, and what it accepts is a request the answer can carry.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "Bridge.h"
#include "FuzzCheck.h"
#include "Json.h"
#include "Text.h"

using namespace Mossquill::Core;

namespace {}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view message(reinterpret_cast<const char*>(data), size);
  const auto request = Bridge::Parse(message);
  if (!request) return 0;

  Check(Utf16::Length(message) <= Bridge::MaxMessageLength);
  const std::size_t idLength = Utf16::Length(request->Id);
  Check(idLength >= 1 && idLength <= Bridge::MaxIdLength);
  Check(Utf8::IsValid(request->Id));

  // The answer is JSON that gives the id back unchanged.
  const NotificationsState state{"allowed", "on", std::nullopt, "1.4"};
  const std::string answer = Bridge::Answer(request->Id, state, request->Id);
  const JsonDocument document = JsonDocument::Parse(answer);
  Check(document.Root().Find("id")->String() == request->Id);
  Check(document.Root().Find("error")->String() == request->Id);
  Check(document.Root().Find("answer")->Find("deviceId")->IsNull());

  // Reading is stable: the word of the verb reads back as the same verb.
  const auto again = Bridge::Parse("{\"id\":" + JsonWriter::Quote(request->Id) + ",\"do\":\"" +
                                   std::string(Bridge::Word(request->Action)) + "\"}");
  Check(again && again->Id == request->Id && again->Action == request->Action);
  return 0;
}
