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

// The system's error and result codes that callers test for.
namespace ErrorCode {
inline constexpr std::uint32_t Success = 0;
inline constexpr std::uint32_t FileNotFound = 2;
inline constexpr std::uint32_t AccessDenied = 5;
inline constexpr std::uint32_t InvalidHandle = 6;
inline constexpr std::uint32_t InvalidData = 13;
inline constexpr std::uint32_t InvalidParameter = 87;
inline constexpr std::uint32_t InsufficientBuffer = 122;
inline constexpr std::uint32_t ModuleNotFound = 126;
inline constexpr std::uint32_t RegistryCorrupt = 1015;
inline constexpr std::uint32_t RegistryIoFailed = 1016;
inline constexpr std::uint32_t InvalidWindowHandle = 1400;
inline constexpr std::uint32_t InvalidMenuHandle = 1401;
inline constexpr std::uint32_t InvalidIconHandle = 1402;
inline constexpr std::uint32_t CannotFindWindowClass = 1407;
inline constexpr std::uint32_t HotKeyAlreadyRegistered = 1409;
inline constexpr std::uint32_t ClassAlreadyExists = 1410;
inline constexpr std::uint32_t HotKeyNotRegistered = 1419;
inline constexpr std::uint32_t NoPackage = 15700;
}  // namespace ErrorCode

namespace ResultCode {
inline constexpr HResult Ok = 0;
inline constexpr HResult CallPending = static_cast<HResult>(0x80010115);  // a wait timed out
inline constexpr HResult InvalidArgument = static_cast<HResult>(0x80070057);
inline constexpr HResult ClassNotRegistered = static_cast<HResult>(0x80040154);
}  // namespace ResultCode

}  // namespace Mossquill
