/*
 * Maps activation kinds to their names and back, builds an AppActivation from a process's
 * arguments, and prints one without exposing its link. FromArguments picks the kind, and the name
 * functions carry that kind through AppInstance's message text.
 */
#include "Platform/Activation/AppActivation.h"

#include "Text.h"

namespace Mossquill {

namespace {

constexpr std::string_view NotificationPrefix = "----AppNotificationActivated:";
constexpr std::string_view LinkScheme = "mossquill-windows:";

}  // namespace

std::string_view NameOf(ActivationKind kind) {
  switch (kind) {
    case ActivationKind::Launch:
      return "Launch";
    case ActivationKind::Protocol:
      return "Protocol";
    case ActivationKind::StartupTask:
      return "StartupTask";
    case ActivationKind::AppNotification:
      return "AppNotification";
  }
  // Reached only for a value outside the four named kinds, which is printed as a launch.
  return "Launch";
}

std::optional<ActivationKind> ActivationKindFromName(std::string_view name) {
  // Going through NameOf keeps the two functions in step. Text that matches no name, including a
  // name in a different case, gives nothing.
  for (auto kind : {ActivationKind::Launch, ActivationKind::Protocol, ActivationKind::StartupTask,
                    ActivationKind::AppNotification}) {
    if (NameOf(kind) == name) return kind;
  }
  return std::nullopt;
}

std::string AppActivation::ArgumentText() const {
  std::string text;
  for (const auto& arg : Args) {
    if (!text.empty()) text += ' ';
    text += arg;
  }
  return text;
}

AppActivation AppActivation::FromArguments(std::vector<std::string> args) {
  AppActivation activation;
  for (const auto& arg : args) {
    // A notification argument anywhere marks a notification start. The kind is then no longer
    // Launch, so the link test below is skipped.
    if (Core::Text::StartsWith(arg, NotificationPrefix)) activation.Kind = ActivationKind::AppNotification;
  }
  // The scheme is matched without regard to case and must be followed by at least one character.
  // {"MOSSQUILL-WINDOWS:open"} becomes a Protocol start with that Uri. {"mossquill-windows:"}
  // alone, or a link with a second argument, stays a Launch.
  if (activation.Kind == ActivationKind::Launch && args.size() == 1 && args[0].size() > LinkScheme.size() &&
      Core::Text::EqualsIgnoreCase(std::string_view(args[0]).substr(0, LinkScheme.size()), LinkScheme)) {
    activation.Kind = ActivationKind::Protocol;
    activation.Uri = args[0];
  }
  activation.Args = std::move(args);
  return activation;
}

std::string AppActivation::ToString() const {
  return "AppActivation { Kind = " + std::string(NameOf(Kind)) + ", Args = " + std::to_string(Args.size()) +
         " arguments, Uri = " + (Uri.empty() ? "" : "***") + " }";
}

}  // namespace Mossquill
