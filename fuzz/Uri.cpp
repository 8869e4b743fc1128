#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "FuzzCheck.h"
#include "Uri.h"

using Mossquill::Core::Uri;

namespace {}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto uri = Uri::TryParse(text);
  if (!uri) return 0;

  const std::string canonical = uri->ToString();
  for (const char c : canonical)
    Check(static_cast<unsigned char>(c) > 0x20 && static_cast<unsigned char>(c) < 0x7F,
          "canonical text has a character outside the URI set", text);

  const auto again = Uri::TryParse(canonical);
  Check(again.has_value(), "canonical text does not parse", text);
  Check(again->ToString() == canonical, "canonical text is not stable", text);
  Check(again->Scheme == uri->Scheme && again->Port == uri->Port &&
            again->IsDefaultPort == uri->IsDefaultPort && again->AbsolutePath == uri->AbsolutePath &&
            again->Query == uri->Query && again->Fragment == uri->Fragment && again->Host == uri->Host &&
            again->HasAuthority() == uri->HasAuthority(),
        "parts changed on reparse", text);
  Check(*again == *uri, "reparsed URI differs", text);
  if (uri->HasAuthority())
    Check(uri->AbsolutePath.starts_with("/"), "hierarchical path without leading slash", text);
  return 0;
}
