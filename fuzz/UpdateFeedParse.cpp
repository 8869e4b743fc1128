// The feed comes from the network: whatever it holds, reading it raises FormatError or gives a feed whose
// signed text and signature check work.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "Errors.h"
#include "UpdateFeed.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const bool testMode = (data[0] & 1) != 0;
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  try {
    const auto feed = Mossquill::Core::UpdateFeed::Parse(text, testMode);
    if (feed.Version.empty() || feed.Build <= 0 || feed.Size <= 0 || feed.Sha256.size() != 64 ||
        feed.Signature.empty()) {
      std::abort();
    }
    (void)feed.SignedText();
    (void)feed.SignedBy(Mossquill::Core::UpdateFeed::BuiltInKey);
    (void)feed.SignedBy(feed.Signature);
  } catch (const Mossquill::Core::FormatError&) {
  }
  return 0;
}
