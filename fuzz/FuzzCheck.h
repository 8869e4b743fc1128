#pragma once

#include <cstdio>
#include <cstdlib>
#include <string_view>

// A broken invariant stops the run with the input shown, so the fuzzer keeps the case.
inline void Check(bool condition, const char* what = "invariant broken", std::string_view input = {}) {
  if (condition) return;
  std::fprintf(stderr, "broken: %s: \"%.*s\"\n", what, static_cast<int>(input.size()), input.data());
  std::abort();
}
