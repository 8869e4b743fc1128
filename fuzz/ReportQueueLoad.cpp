#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "Errors.h"
#include "Json.h"
#include "ReportQueue.h"

using namespace Mossquill::Core;

// Load must take any text without raising: text that is no JSON object gives the empty queue, anything kept
// stays within the cap and survives being saved and loaded again unchanged.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const ReportQueue queue = ReportQueue::Load(text);
  if (queue.Events().size() > ReportQueue::Cap) std::abort();

  bool isObject = false;
  try {
    isObject = JsonDocument::Parse(text).Root().IsObject();
  } catch (const Error&) {
  }
  if (!isObject && (!queue.Events().empty() || queue.Dropped() != 0)) std::abort();

  // Times are kept to the millisecond, so the saved forms are compared rather than the events.
  const std::string saved = queue.Save();
  const ReportQueue again = ReportQueue::Load(saved);
  if (again.Events().size() != queue.Events().size() || again.Dropped() != queue.Dropped()) std::abort();
  if (again.Save() != saved) std::abort();
  return 0;
}
