#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "Platform/Runtime/UserFolders.h"
#include "Uri.h"

namespace Mossquill {

// The process-wide configuration: constants, the build's version, the system and one settings key.
// Every value but Base is fixed once computed; the first use (any thread) computes them once.
class Config {
 public:
  struct VersionParts {
    std::string Version;
    std::string Build;

    bool operator==(const VersionParts&) const = default;
    std::string ToString() const;
  };

  static Core::Uri Base();
  static const std::string& WindowsVersion();
  // The per-user data folder under the user's folders handed over by UseFolders, created at first use; a
  // failure to create it, or folders never handed over, reaches the first user.
  static const std::filesystem::path& Folder();
  // Set once by the entry before the first use of Folder.
  static void UseFolders(const UserFolders& folders);
  static bool Packaged();
  static const std::string& Version();
  static const std::string& Build();
  static Core::Uri Start();  // Base with the path "/inbox"
  static std::string LaunchPath();
  // A copy that updates itself: not packaged, and started through a launcher other than itself.
  static bool IsInstalled();
  // The install id, created and stored once when the settings have none.
  static std::string Install();

  // Replaces Base with an https address, or an http/https address on this machine; anything else is ignored.
  static void UseBase(std::optional<std::string_view> text);

  // The version and build in a product version text "1.0 (28)+revision"; "1.0 (0)" when there is none.
  static VersionParts ParseVersion(std::optional<std::string_view> productVersion);
  static bool IsAcceptableBase(const Core::Uri& uri);
  // The launcher beside an "app-" build folder when it exists, else the program itself.
  static std::string LaunchPathOf(const std::string& program,
                                  const std::function<bool(const std::string&)>& exists);

  // Test seam: a launch path and packaging in place of the running program's (nothing: its own).
  struct LaunchFacts {
    std::optional<std::string> LaunchPath;
    std::optional<bool> Packaged;
  };
  static void UseLaunchFactsForTests(LaunchFacts facts);

  // Test seam: the next read of Install asks the settings again.
  static void ForgetInstall();
};

}  // namespace Mossquill
