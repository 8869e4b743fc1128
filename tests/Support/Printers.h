#pragma once

// GoogleTest shows a value it has no printer for as raw bytes. Our records name themselves with ToString()
// and our enumerations with the ToString or NameOf beside them, so failures and parameters print those
// instead; an enumeration without a name (a handle) prints its number. A suite's own PrintTo for a type still
// wins.

#include <concepts>
#include <ostream>
#include <string_view>
#include <type_traits>

namespace Mossquill::Tests {

template <typename T>
concept NamedRecord = std::is_class_v<T> && requires(const T& value) {
  { value.ToString() } -> std::convertible_to<std::string_view>;
};

template <typename T>
concept NamedEnum = std::is_enum_v<T> && requires(T value) {
  { ToString(value) } -> std::convertible_to<std::string_view>;
};

template <typename T>
concept NameOfEnum = std::is_enum_v<T> && !NamedEnum<T> && requires(T value) {
  { NameOf(value) } -> std::convertible_to<std::string_view>;
};

}  // namespace Mossquill::Tests

namespace Mossquill::Core {

// Found by argument lookup for the types of both namespaces: the one template is named in each.
template <typename T>
requires Tests::NamedRecord<T> || std::is_enum_v<T>
void PrintTo(const T& value, std::ostream* out) {
  if constexpr (Tests::NamedRecord<T>) {
    *out << value.ToString();
  } else if constexpr (Tests::NamedEnum<T>) {
    *out << ToString(value);
  } else if constexpr (Tests::NameOfEnum<T>) {
    *out << NameOf(value);
  } else {
    *out << +static_cast<std::underlying_type_t<T>>(value);
  }
}

}  // namespace Mossquill::Core

namespace Mossquill {
using Core::PrintTo;
}  // namespace Mossquill
