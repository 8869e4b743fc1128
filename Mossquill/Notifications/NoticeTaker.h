#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Notice.h"
#include "Uri.h"

namespace Mossquill {

// What the device registration hands on: the permission to read again, notices to show, things to tell
// the user, and the end of a session whose notifications must go. The notifier takes them; suites record
// them. Called on the UI thread.
class NoticeTaker {
 public:
  virtual ~NoticeTaker() = default;

  virtual void RefreshPermission() = 0;
  virtual void Show(const Core::Notice& notice) = 0;
  virtual void ShowMissed(const std::vector<Core::Notice>& notices) = 0;
  virtual void ShowTest(std::optional<Core::Uri> uri, std::string_view kind) = 0;
  virtual void Tell(std::string title, std::string body, std::optional<Core::Uri> uri) = 0;
  // Takes every notification of the program away: they belong to a session that has ended.
  virtual void ClearAll() = 0;
};

}  // namespace Mossquill
