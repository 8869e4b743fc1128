#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Mossquill {

// The few freedesktop.org Desktop Entry files the program keeps for the desktop: its autostart entry, the
// handler of its link scheme and its entry in the application menu. Commands arrive as the registry holds
// them (a quoted program path and its arguments, "%1" for the link) and become an Exec line that no shell
// ever reads. Any thread; file errors raise std::filesystem::filesystem_error.
class DesktopEntry {
 public:
  std::string Name;
  std::string Exec;  // the Exec key's value, unescaped
  std::optional<std::string> Icon;
  std::optional<std::string> MimeType;
  std::optional<std::string> Categories;
  bool NoDisplay = false;
  // The desktop's own "turned off": Hidden=true or X-GNOME-Autostart-enabled=false.
  bool TurnedOff = false;

  bool operator==(const DesktopEntry&) const = default;
  std::string ToString() const;

  // The file's text: the [Desktop Entry] group with Type=Application and the keys above, each value
  // escaped as a string value.
  std::string Text() const;
  // Nothing for a text without a [Desktop Entry] group or Exec key.
  static std::optional<DesktopEntry> Parse(std::string_view text);

  // Nothing when the file does not exist.
  static std::optional<DesktopEntry> Read(const std::filesystem::path& file);
  void Write(const std::filesystem::path& file) const;

  // A registry command ("\"/path\" --background", "\"/path\" \"%1\"") as an Exec value: each word bare
  // unless it holds a reserved character or "%", else quoted with " ` $ \ escaped and "%" as "%%"; the
  // link argument "%1" as the field code %u. Nothing for a command that does not begin with a quoted program.
  static std::optional<std::string> ExecFromCommand(std::string_view command);
  // One word of an Exec value, such as the program: bare, or quoted where it must be.
  static std::string ExecWord(std::string_view word);
  // The registry command an Exec value stands for; nothing when it is not a well-formed Exec value.
  static std::optional<std::string> CommandFromExec(std::string_view exec);

  // The Exec value's arguments after its quoting rules; field codes stay as written ("%u"), "%%" gives
  // "%". Nothing for an unterminated quote or a character that must be quoted standing bare.
  static std::optional<std::vector<std::string>> SplitExec(std::string_view exec);
  // The string-value escapes of the format: "\\", "\n", "\t", "\r", "\s".
  static std::string EscapeValue(std::string_view value);
  static std::string UnescapeValue(std::string_view value);
};

// The default handlers of URI schemes and file types in a mimeapps.list file.
class MimeApps {
 public:
  // The desktop file named as the type's default, or nothing.
  static std::optional<std::string> Default(const std::filesystem::path& file, std::string_view type);
  // Sets (or, with nothing, removes) the type's default, keeping every other line of the file.
  static void SetDefault(const std::filesystem::path& file, std::string_view type,
                         std::optional<std::string_view> desktopFile);
};

}  // namespace Mossquill
