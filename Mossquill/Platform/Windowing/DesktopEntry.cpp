#include "Platform/Windowing/DesktopEntry.h"

#include <fstream>
#include <sstream>
#include <system_error>

#include "Platform/Files/AtomicFile.h"
#include "Text.h"

namespace Mossquill {

namespace {

constexpr std::string_view Group = "[Desktop Entry]";
// The registry's stand-in for the link a scheme handler is given.
constexpr std::string_view LinkArgument = "%1";
constexpr std::string_view LinkFieldCode = "%u";

// Characters that an Exec argument may hold only inside double quotes.
bool IsReserved(char c) {
  return std::string_view(" \t\n\"'\\><~|&;$*?#()`").find(c) != std::string_view::npos;
}

std::string Quoted(std::string_view argument) {
  std::string out = "\"";
  for (const char c : argument) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') out += '\\';
    if (c == '%') out += '%';
    out += c;
  }
  return out + "\"";
}

std::string ExecArgument(std::string_view argument) {
  return argument == LinkArgument ? std::string(LinkFieldCode) : DesktopEntry::ExecWord(argument);
}

// The arguments after a quoted program: bare words without quotes, or words in quotes holding none.
std::optional<std::vector<std::string>> TailArguments(std::string_view tail) {
  std::vector<std::string> arguments;
  std::size_t i = 0;
  while (i < tail.size()) {
    if (tail[i] == ' ') {
      ++i;
      continue;
    }
    if (tail[i] == '"') {
      const auto close = tail.find('"', i + 1);
      if (close == std::string_view::npos) return std::nullopt;
      if (close + 1 < tail.size() && tail[close + 1] != ' ') return std::nullopt;
      arguments.emplace_back(tail.substr(i + 1, close - i - 1));
      i = close + 1;
    } else {
      auto end = tail.find(' ', i);
      if (end == std::string_view::npos) end = tail.size();
      const auto word = tail.substr(i, end - i);
      if (word.find('"') != std::string_view::npos) return std::nullopt;
      arguments.emplace_back(word);
      i = end;
    }
  }
  return arguments;
}

bool IsTrue(std::string_view value) {
  return value == "true";
}

}  // namespace

std::string DesktopEntry::ExecWord(std::string_view word) {
  // Bare when nothing in it needs quoting: openers that split the line at blanks and take quotes as part of
  // the program (xdg-open without a desktop's own opener) can then run it.
  bool plain = !word.empty();
  for (const char c : word) plain = plain && !IsReserved(c) && c != '%';
  return plain ? std::string(word) : Quoted(word);
}

std::string DesktopEntry::ToString() const {
  return "DesktopEntry { Name = " + Name + ", Exec = " + Exec + ", Icon = " + Icon.value_or("") +
         ", MimeType = " + MimeType.value_or("") + ", Categories = " + Categories.value_or("") +
         ", NoDisplay = " + (NoDisplay ? "true" : "false") +
         ", TurnedOff = " + (TurnedOff ? "true" : "false") + " }";
}

std::string DesktopEntry::EscapeValue(std::string_view value) {
  std::string out;
  for (const char c : value) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        out += c;
    }
  }
  // A leading blank would be lost to the reader's trimming.
  if (!out.empty() && out.front() == ' ') out.replace(0, 1, "\\s");
  return out;
}

std::string DesktopEntry::UnescapeValue(std::string_view value) {
  std::string out;
  for (std::size_t i = 0; i < value.size(); ++i) {
    if (value[i] != '\\' || i + 1 == value.size()) {
      out += value[i];
      continue;
    }
    switch (value[++i]) {
      case '\\':
        out += '\\';
        break;
      case 'n':
        out += '\n';
        break;
      case 't':
        out += '\t';
        break;
      case 'r':
        out += '\r';
        break;
      case 's':
        out += ' ';
        break;
      default:
        // Not a string escape: left for the Exec quoting rules to read.
        out += '\\';
        out += value[i];
    }
  }
  return out;
}

std::optional<std::string> DesktopEntry::ExecFromCommand(std::string_view command) {
  if (command.size() < 2 || command.front() != '"') return std::nullopt;
  // The program's closing quote is the first one after which the rest reads as plain arguments: a path may
  // itself hold quotes, the arguments the program passes never do.
  for (auto close = command.find('"', 1); close != std::string_view::npos;
       close = command.find('"', close + 1)) {
    if (close + 1 < command.size() && command[close + 1] != ' ') continue;
    auto tail = TailArguments(command.substr(close + 1));
    if (!tail) continue;
    std::string exec = ExecWord(command.substr(1, close - 1));
    for (const auto& argument : *tail) exec += " " + ExecArgument(argument);
    return exec;
  }
  return std::nullopt;
}

std::optional<std::vector<std::string>> DesktopEntry::SplitExec(std::string_view exec) {
  std::vector<std::string> arguments;
  std::size_t i = 0;
  while (i < exec.size()) {
    if (exec[i] == ' ' || exec[i] == '\t') {
      ++i;
      continue;
    }
    std::string argument;
    if (exec[i] == '"') {
      ++i;
      bool closed = false;
      while (i < exec.size()) {
        const char c = exec[i++];
        if (c == '"') {
          closed = true;
          break;
        }
        if (c == '\\' && i < exec.size() &&
            std::string_view("\"`$\\").find(exec[i]) != std::string_view::npos)
          argument += exec[i++];
        else if (c == '%' && i < exec.size() && exec[i] == '%')
          argument += exec[i++];
        else
          argument += c;
      }
      if (!closed || (i < exec.size() && exec[i] != ' ' && exec[i] != '\t')) return std::nullopt;
    } else {
      while (i < exec.size() && exec[i] != ' ' && exec[i] != '\t') {
        const char c = exec[i++];
        if (IsReserved(c)) return std::nullopt;
        if (c == '%' && i < exec.size() && exec[i] == '%') ++i;
        argument += c;
      }
    }
    arguments.push_back(std::move(argument));
  }
  if (arguments.empty()) return std::nullopt;
  return arguments;
}

std::optional<std::string> DesktopEntry::CommandFromExec(std::string_view exec) {
  const auto arguments = SplitExec(exec);
  if (!arguments) return std::nullopt;
  std::string command = "\"" + arguments->front() + "\"";
  for (std::size_t i = 1; i < arguments->size(); ++i) {
    const auto& argument = (*arguments)[i];
    if (argument == LinkFieldCode)
      command += " \"" + std::string(LinkArgument) + "\"";
    else if (argument.find(' ') != std::string::npos || argument.empty())
      command += " \"" + argument + "\"";
    else
      command += " " + argument;
  }
  return command;
}

std::string DesktopEntry::Text() const {
  std::string text = std::string(Group) + "\nType=Application\n";
  text += "Name=" + EscapeValue(Name) + "\n";
  text += "Exec=" + EscapeValue(Exec) + "\n";
  if (Icon) text += "Icon=" + EscapeValue(*Icon) + "\n";
  if (MimeType) text += "MimeType=" + EscapeValue(*MimeType) + "\n";
  if (Categories) text += "Categories=" + EscapeValue(*Categories) + "\n";
  if (NoDisplay) text += "NoDisplay=true\n";
  text += "Terminal=false\n";
  if (TurnedOff) text += "Hidden=true\nX-GNOME-Autostart-enabled=false\n";
  return text;
}

std::optional<DesktopEntry> DesktopEntry::Parse(std::string_view text) {
  DesktopEntry entry;
  bool inGroup = false;
  bool seenGroup = false;
  std::optional<std::string> exec;
  std::istringstream lines{std::string(text)};
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line.front() == '#') continue;
    if (line.front() == '[') {
      inGroup = line == Group;
      seenGroup = seenGroup || inGroup;
      continue;
    }
    if (!inGroup) continue;
    const auto equals = line.find('=');
    if (equals == std::string::npos) continue;
    const std::string key(Core::Text::Trim(std::string_view(line).substr(0, equals)));
    const std::string value = UnescapeValue(Core::Text::Trim(std::string_view(line).substr(equals + 1)));
    if (key == "Name") entry.Name = value;
    if (key == "Exec") exec = value;
    if (key == "Icon") entry.Icon = value;
    if (key == "MimeType") entry.MimeType = value;
    if (key == "Categories") entry.Categories = value;
    if (key == "NoDisplay") entry.NoDisplay = IsTrue(value);
    if (key == "Hidden" && IsTrue(value)) entry.TurnedOff = true;
    if (key == "X-GNOME-Autostart-enabled" && value == "false") entry.TurnedOff = true;
  }
  if (!seenGroup || !exec) return std::nullopt;
  entry.Exec = std::move(*exec);
  return entry;
}

std::optional<DesktopEntry> DesktopEntry::Read(const std::filesystem::path& file) {
  std::error_code error;
  if (!std::filesystem::exists(file, error)) {
    if (error) throw std::filesystem::filesystem_error("desktop entry not read", file, error);
    return std::nullopt;
  }
  std::ifstream in(file, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  if (!in && !in.eof())
    throw std::filesystem::filesystem_error("desktop entry not read", file,
                                            std::make_error_code(std::errc::io_error));
  return Parse(text.str());
}

void DesktopEntry::Write(const std::filesystem::path& file) const {
  std::filesystem::create_directories(file.parent_path());
  AtomicFile::Write(file, Text(), {.Subject = "desktop entry"});
}

std::optional<std::string> MimeApps::Default(const std::filesystem::path& file, std::string_view type) {
  std::ifstream in(file);
  bool inDefaults = false;
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty() && line.front() == '[') {
      inDefaults = line == "[Default Applications]";
      continue;
    }
    const auto equals = line.find('=');
    if (!inDefaults || equals == std::string::npos) continue;
    if (Core::Text::Trim(std::string_view(line).substr(0, equals)) != type) continue;
    // The first desktop file of the list is the default.
    auto value = std::string(Core::Text::Trim(std::string_view(line).substr(equals + 1)));
    value = value.substr(0, value.find(';'));
    if (value.empty()) return std::nullopt;
    return value;
  }
  return std::nullopt;
}

void MimeApps::SetDefault(const std::filesystem::path& file, std::string_view type,
                          std::optional<std::string_view> desktopFile) {
  std::vector<std::string> lines;
  {
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      lines.push_back(std::move(line));
    }
  }
  const std::string wanted = desktopFile ? std::string(type) + "=" + std::string(*desktopFile) + ";" : "";
  std::vector<std::string> out;
  bool inDefaults = false;
  bool sawDefaults = false;
  bool placed = !desktopFile;
  for (auto& line : lines) {
    if (!line.empty() && line.front() == '[') {
      if (inDefaults && !placed) {
        out.push_back(wanted);
        placed = true;
      }
      inDefaults = line == "[Default Applications]";
      sawDefaults = sawDefaults || inDefaults;
      out.push_back(std::move(line));
      continue;
    }
    const auto equals = line.find('=');
    if (inDefaults && equals != std::string::npos &&
        Core::Text::Trim(std::string_view(line).substr(0, equals)) == type) {
      if (!placed) {
        out.push_back(wanted);
        placed = true;
      }
      continue;
    }
    out.push_back(std::move(line));
  }
  if (!placed) {
    if (!sawDefaults) out.push_back("[Default Applications]");
    out.push_back(wanted);
  }
  std::string text;
  for (const auto& line : out) text += line + "\n";
  std::filesystem::create_directories(file.parent_path());
  AtomicFile::Write(file, text, {.Subject = "default applications"});
}

}  // namespace Mossquill
