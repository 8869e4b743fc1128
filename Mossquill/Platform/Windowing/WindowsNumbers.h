#pragma once

#include <cstdint>

#include "Platform/Windowing/Handles.h"

// The numbers the components and the layer exchange where Windows has its own (messages, flags, keys,
// errors), named here and nowhere else, each with the value callers and peers rely on. Only the numbers the
// code uses are here, grouped by what they are passed as.
namespace Mossquill {

// Window messages.
namespace WindowMessage {
inline constexpr std::uint32_t Null = 0x0000;
inline constexpr std::uint32_t SettingChange = 0x001A;
inline constexpr std::uint32_t ContextMenu = 0x007B;
inline constexpr std::uint32_t Command = 0x0111;
inline constexpr std::uint32_t MouseMove = 0x0200;
inline constexpr std::uint32_t LeftButtonUp = 0x0202;
inline constexpr std::uint32_t LeftButtonDoubleClick = 0x0203;
inline constexpr std::uint32_t RightButtonUp = 0x0205;
inline constexpr std::uint32_t MiddleButtonUp = 0x0208;
inline constexpr std::uint32_t HotKey = 0x0312;
// The first number a window class may give messages of its own.
inline constexpr std::uint32_t User = 0x0400;
// The first number a program may give messages of its own, and the program's one such message: the
// notification-area icon's callback.
inline constexpr std::uint32_t App = 0x8000;
inline constexpr std::uint32_t TrayCallback = App + 1;
// Messages registered by name get numbers from this range.
inline constexpr std::uint32_t FirstRegistered = 0xC000;
inline constexpr std::uint32_t LastRegistered = 0xFFFF;
// The name under which the shell registers the message it broadcasts when a tray host (re)starts.
inline constexpr char16_t TaskbarCreatedName[] = u"TaskbarCreated";
}  // namespace WindowMessage

// The notification area: what is asked of it, which fields of the icon's record count, the record's
// version, and the events of the callback message beside the mouse and context-menu messages.
namespace NotifyIconMessage {
inline constexpr std::uint32_t Add = 0;
inline constexpr std::uint32_t Modify = 1;
inline constexpr std::uint32_t Delete = 2;
inline constexpr std::uint32_t SetVersion = 4;
}  // namespace NotifyIconMessage
namespace NotifyIconFlag {
inline constexpr std::uint32_t Message = 0x1;
inline constexpr std::uint32_t Icon = 0x2;
inline constexpr std::uint32_t Tip = 0x4;
inline constexpr std::uint32_t ShowTip = 0x80;
}  // namespace NotifyIconFlag
namespace NotifyIconVersion {
// Points in wParam, the event and the icon id in lParam.
inline constexpr std::uint32_t Four = 4;
}  // namespace NotifyIconVersion
namespace NotifyIconEvent {
inline constexpr std::uint32_t Select = 0x0400;
inline constexpr std::uint32_t KeySelect = 0x0401;
}  // namespace NotifyIconEvent

// Popup menus: kinds of item, and how a menu is tracked.
namespace MenuFlag {
inline constexpr std::uint32_t Plain = 0x0;
inline constexpr std::uint32_t Grayed = 0x1;
inline constexpr std::uint32_t Separator = 0x800;
inline constexpr std::uint32_t Default = 0x1000;
}  // namespace MenuFlag
namespace TrackMenuFlag {
inline constexpr std::uint32_t RightButton = 0x2;
inline constexpr std::uint32_t BottomAlign = 0x20;
inline constexpr std::uint32_t ReturnCommand = 0x100;
}  // namespace TrackMenuFlag

// Hotkey modifiers, as registered and as a hotkey message's lParam carries them.
namespace HotKeyModifier {
inline constexpr std::uint32_t Alt = 0x1;
inline constexpr std::uint32_t Control = 0x2;
inline constexpr std::uint32_t Shift = 0x4;
inline constexpr std::uint32_t Win = 0x8;
inline constexpr std::uint32_t NoRepeat = 0x4000;
}  // namespace HotKeyModifier

// Virtual-key codes. Letters and digits are their upper-case ASCII characters ('A', '7').
namespace VirtualKey {
inline constexpr std::uint32_t Back = 0x08;
inline constexpr std::uint32_t Tab = 0x09;
inline constexpr std::uint32_t Clear = 0x0C;
inline constexpr std::uint32_t Return = 0x0D;
inline constexpr std::uint32_t Shift = 0x10;
inline constexpr std::uint32_t Control = 0x11;
inline constexpr std::uint32_t Alt = 0x12;
inline constexpr std::uint32_t Pause = 0x13;
inline constexpr std::uint32_t CapsLock = 0x14;
inline constexpr std::uint32_t Escape = 0x1B;
inline constexpr std::uint32_t Space = 0x20;
inline constexpr std::uint32_t PageUp = 0x21;
inline constexpr std::uint32_t PageDown = 0x22;
inline constexpr std::uint32_t End = 0x23;
inline constexpr std::uint32_t Home = 0x24;
inline constexpr std::uint32_t Left = 0x25;
inline constexpr std::uint32_t Up = 0x26;
inline constexpr std::uint32_t Right = 0x27;
inline constexpr std::uint32_t Down = 0x28;
inline constexpr std::uint32_t PrintScreen = 0x2C;
inline constexpr std::uint32_t Insert = 0x2D;
inline constexpr std::uint32_t Delete = 0x2E;
inline constexpr std::uint32_t Help = 0x2F;
inline constexpr std::uint32_t LeftWin = 0x5B;
inline constexpr std::uint32_t RightWin = 0x5C;
inline constexpr std::uint32_t Applications = 0x5D;
inline constexpr std::uint32_t Numpad0 = 0x60;  // to Numpad9, 0x69
inline constexpr std::uint32_t Multiply = 0x6A;
inline constexpr std::uint32_t Add = 0x6B;
inline constexpr std::uint32_t Separator = 0x6C;
inline constexpr std::uint32_t Subtract = 0x6D;
inline constexpr std::uint32_t Decimal = 0x6E;
inline constexpr std::uint32_t Divide = 0x6F;
inline constexpr std::uint32_t F1 = 0x70;  // to F24, 0x87
inline constexpr std::uint32_t F11 = F1 + 10;
inline constexpr std::uint32_t F12 = F1 + 11;
inline constexpr std::uint32_t F13 = F1 + 12;
inline constexpr std::uint32_t F24 = F1 + 23;
inline constexpr std::uint32_t NumLock = 0x90;
inline constexpr std::uint32_t ScrollLock = 0x91;
// The sided modifiers, left before right: Shift, Control, Alt.
inline constexpr std::uint32_t LeftShift = 0xA0;
inline constexpr std::uint32_t RightShift = 0xA1;
inline constexpr std::uint32_t LeftControl = 0xA2;
inline constexpr std::uint32_t RightControl = 0xA3;
inline constexpr std::uint32_t LeftAlt = 0xA4;
inline constexpr std::uint32_t RightAlt = 0xA5;
// Punctuation keys. Plus, comma, minus and full stop are those keys on every layout; the others are
// numbered by layout (on US keyboards: 1 ;  2 /  3 `  4 [  5 \  6 ]  7 ').
inline constexpr std::uint32_t Oem1 = 0xBA;
inline constexpr std::uint32_t OemPlus = 0xBB;
inline constexpr std::uint32_t OemComma = 0xBC;
inline constexpr std::uint32_t OemMinus = 0xBD;
inline constexpr std::uint32_t OemPeriod = 0xBE;
inline constexpr std::uint32_t Oem2 = 0xBF;
inline constexpr std::uint32_t Oem3 = 0xC0;
inline constexpr std::uint32_t Oem4 = 0xDB;
inline constexpr std::uint32_t Oem5 = 0xDC;
inline constexpr std::uint32_t Oem6 = 0xDD;
inline constexpr std::uint32_t Oem7 = 0xDE;
inline constexpr std::uint32_t Oem102 = 0xE2;  // the extra key beside left Shift on ISO keyboards
// The highest code a key can have.
inline constexpr std::uint32_t Highest = 0xFE;
}  // namespace VirtualKey

// A keyboard state: one byte per virtual key.
namespace KeyState {
inline constexpr std::uint8_t Down = 0x80;
inline constexpr std::uint8_t Toggled = 0x01;  // Caps Lock and the other locks: on
}  // namespace KeyState

// Keyboard-layout calls: what a key is mapped to, the mark of a dead key in the result, and how a key is
// turned into text.
namespace KeyMapping {
inline constexpr std::uint32_t VirtualKeyToScanCode = 0;
inline constexpr std::uint32_t ScanCodeToVirtualKey = 1;
inline constexpr std::uint32_t VirtualKeyToCharacter = 2;
inline constexpr std::uint32_t ScanCodeToVirtualKeyEx = 3;
inline constexpr std::uint32_t DeadKeyBit = 0x80000000;
inline constexpr std::uint32_t KeepKeyboardState = 0x4;
}  // namespace KeyMapping

// Synthetic input: the kind of an event and the flags of a keyboard event.
namespace InputType {
inline constexpr std::uint32_t Keyboard = 1;
}  // namespace InputType
namespace KeyEventFlag {
inline constexpr std::uint32_t ExtendedKey = 0x1;
inline constexpr std::uint32_t KeyUp = 0x2;
inline constexpr std::uint32_t ScanCode = 0x8;
}  // namespace KeyEventFlag

// Window styles.
namespace WindowStyleFlag {
inline constexpr std::uint32_t Popup = 0x80000000;
}  // namespace WindowStyleFlag
namespace WindowExStyle {
inline constexpr std::uint32_t ToolWindow = 0x80;
}  // namespace WindowExStyle

// Icons: the kind and flags of a loaded image, the standard icon ids, what an extraction gives for a file
// that is no program or icon file, and the system metrics of icon sizes.
namespace ImageType {
inline constexpr std::uint32_t Icon = 1;
}  // namespace ImageType
namespace ImageLoad {
inline constexpr std::uint32_t FromFile = 0x10;
}  // namespace ImageLoad
namespace StandardIcon {
inline constexpr std::uintptr_t Application = 32512;
}  // namespace StandardIcon
namespace ExtractedIcon {
inline constexpr IconHandle NotIconFile{1};
}  // namespace ExtractedIcon
namespace SystemMetric {
inline constexpr int IconWidth = 11;
inline constexpr int IconHeight = 12;
inline constexpr int SmallIconWidth = 49;
inline constexpr int SmallIconHeight = 50;
}  // namespace SystemMetric

// The dots per inch of a screen at scale 1: DPI values are scales of it.
namespace ScreenDpi {
inline constexpr std::uint32_t Standard = 96;
}  // namespace ScreenDpi

// Object creation: the kinds of server asked for.
namespace ClassContext {
inline constexpr std::uint32_t LocalServer = 0x4;
inline constexpr std::uint32_t All = 0x17;
}  // namespace ClassContext

// Waits for event objects: any or all of them, how long, and how many handles one wait takes.
namespace CoWait {
inline constexpr std::uint32_t Any = 0x0;
inline constexpr std::uint32_t All = 0x1;
inline constexpr std::uint32_t Infinite = 0xFFFFFFFF;
inline constexpr std::uint32_t MostHandles = 56;
}  // namespace CoWait

// The system's error codes that callers test for, kept as the calling thread's last error.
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
inline constexpr std::uint32_t KeyDeleted = 1018;
inline constexpr std::uint32_t InvalidWindowHandle = 1400;
inline constexpr std::uint32_t InvalidMenuHandle = 1401;
inline constexpr std::uint32_t InvalidIconHandle = 1402;
inline constexpr std::uint32_t CannotFindWindowClass = 1407;
inline constexpr std::uint32_t HotKeyAlreadyRegistered = 1409;
inline constexpr std::uint32_t ClassAlreadyExists = 1410;
inline constexpr std::uint32_t HotKeyNotRegistered = 1419;
inline constexpr std::uint32_t Timeout = 1460;  // e.g. the shell did not answer
inline constexpr std::uint32_t NoPackage = 15700;
}  // namespace ErrorCode

// Result numbers of object and web view calls.
namespace ResultCode {
inline constexpr HResult Ok = 0;
inline constexpr HResult Aborted = static_cast<HResult>(0x80004004);
inline constexpr HResult Fail = static_cast<HResult>(0x80004005);
inline constexpr HResult CallPending = static_cast<HResult>(0x80010115);  // a wait timed out
inline constexpr HResult ClassNotRegistered = static_cast<HResult>(0x80040154);
inline constexpr HResult FileNotFound = static_cast<HResult>(0x80070002);
inline constexpr HResult AccessDenied = static_cast<HResult>(0x80070005);
inline constexpr HResult SharingViolation = static_cast<HResult>(0x80070020);
inline constexpr HResult InvalidArgument = static_cast<HResult>(0x80070057);
inline constexpr HResult InvalidState = static_cast<HResult>(0x8007139F);
inline constexpr HResult Timeout = static_cast<HResult>(0x800705B4);  // no answer in time
}  // namespace ResultCode

}  // namespace Mossquill
