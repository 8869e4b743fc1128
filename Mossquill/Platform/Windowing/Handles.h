#pragma once

#include <cstdint>

namespace Mossquill {

// Handles of the platform layer's objects. Zero is "no handle", as callers expect.
enum class WindowHandle : std::uintptr_t {};
enum class ModuleHandle : std::uintptr_t {};
enum class IconHandle : std::uintptr_t {};
enum class MenuHandle : std::uintptr_t {};
enum class LayoutHandle : std::uintptr_t {};
enum class EventHandle : std::uintptr_t {};

using WParam = std::uintptr_t;
using LParam = std::intptr_t;
using LResult = std::intptr_t;
using HResult = std::int32_t;

}  // namespace Mossquill
