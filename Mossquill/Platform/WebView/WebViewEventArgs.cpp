#include "Platform/WebView/WebViewEventArgs.h"

#include "Json.h"
#include "Platform/WebView/WebViewError.h"

namespace Mossquill {

namespace {
const char* Bool(bool value) {
  return value ? "true" : "false";
}
}  // namespace

std::string WebViewNavigationStartingArgs::ToString() const {
  return std::string("WebViewNavigationStartingArgs { Uri = ") + Uri +
         ", IsUserInitiated = " + Bool(IsUserInitiated) + ", IsRedirected = " + Bool(IsRedirected) +
         ", Cancel = " + Bool(Cancel) + " }";
}

std::string WebViewNewWindowRequestedArgs::ToString() const {
  return std::string("WebViewNewWindowRequestedArgs { Uri = ") + Uri +
         ", IsUserInitiated = " + Bool(IsUserInitiated) + ", Handled = " + Bool(Handled) + " }";
}

std::string WebViewNavigationCompletedArgs::ToString() const {
  return std::string("WebViewNavigationCompletedArgs { IsSuccess = ") + Bool(IsSuccess) +
         ", WebErrorStatus = " + Mossquill::ToString(WebErrorStatus) +
         ", HttpStatusCode = " + std::to_string(HttpStatusCode) + " }";
}

std::string WebViewAcceleratorKeyPressedArgs::ToString() const {
  return "WebViewAcceleratorKeyPressedArgs { VirtualKey = " + std::to_string(VirtualKey) +
         ", IsRepeat = " + Bool(IsRepeat) + ", ReachesPage = " + Bool(ReachesPage) +
         ", Handled = " + Bool(Handled) + " }";
}

WebViewWebMessageReceivedArgs WebViewWebMessageReceivedArgs::Unreadable(std::string source,
                                                                        std::string problem) {
  WebViewWebMessageReceivedArgs args(std::move(source), {});
  args.problem_ = std::move(problem);
  return args;
}

std::string WebViewWebMessageReceivedArgs::WebMessageAsJson() const {
  if (!problem_.empty())
    throw WebViewError("the web message cannot be read: " + problem_, ResultCode::InvalidArgument);
  try {
    Core::JsonDocument::Parse(json_);
  } catch (const Core::JsonError& e) {
    throw WebViewError(std::string("the web message is not JSON: ") + e.what(), ResultCode::InvalidArgument);
  }
  return json_;
}

std::string WebViewWebMessageReceivedArgs::TryGetWebMessageAsString() const {
  if (!problem_.empty())
    throw WebViewError("the web message cannot be read: " + problem_, ResultCode::InvalidArgument);
  try {
    const auto document = Core::JsonDocument::Parse(json_);
    if (document.Root().IsString()) return document.Root().String();
  } catch (const Core::JsonError&) {
  }
  throw WebViewError("the web message is not a string", ResultCode::InvalidArgument);
}

std::string WebViewWebMessageReceivedArgs::ToString() const {
  return "WebViewWebMessageReceivedArgs { Source = " + source_ + ", Json = " + json_ +
         (problem_.empty() ? "" : ", Problem = " + problem_) + " }";
}

std::string ToString(WebViewProcessFailedKind kind) {
  switch (kind) {
    case WebViewProcessFailedKind::BrowserProcessExited:
      return "BrowserProcessExited";
    case WebViewProcessFailedKind::RenderProcessExited:
      return "RenderProcessExited";
    case WebViewProcessFailedKind::RenderProcessUnresponsive:
      return "RenderProcessUnresponsive";
    case WebViewProcessFailedKind::FrameRenderProcessExited:
      return "FrameRenderProcessExited";
    case WebViewProcessFailedKind::UtilityProcessExited:
      return "UtilityProcessExited";
    case WebViewProcessFailedKind::GpuProcessExited:
      return "GpuProcessExited";
    case WebViewProcessFailedKind::UnknownProcessExited:
      return "UnknownProcessExited";
  }
  return "UnknownProcessExited";
}

std::string ToString(WebViewProcessFailedReason reason) {
  switch (reason) {
    case WebViewProcessFailedReason::Unexpected:
      return "Unexpected";
    case WebViewProcessFailedReason::Unresponsive:
      return "Unresponsive";
    case WebViewProcessFailedReason::Terminated:
      return "Terminated";
    case WebViewProcessFailedReason::Crashed:
      return "Crashed";
    case WebViewProcessFailedReason::LaunchFailed:
      return "LaunchFailed";
    case WebViewProcessFailedReason::OutOfMemory:
      return "OutOfMemory";
  }
  return "Unexpected";
}

std::string WebViewProcessFailedArgs::ToString() const {
  return "WebViewProcessFailedArgs { Kind = " + Mossquill::ToString(Kind) +
         ", Reason = " + Mossquill::ToString(Reason) + ", ExitCode = " + std::to_string(ExitCode) + " }";
}

std::string ToString(WebViewPermissionKind kind) {
  switch (kind) {
    case WebViewPermissionKind::Unknown:
      return "Unknown";
    case WebViewPermissionKind::Microphone:
      return "Microphone";
    case WebViewPermissionKind::Camera:
      return "Camera";
    case WebViewPermissionKind::MicrophoneAndCamera:
      return "MicrophoneAndCamera";
    case WebViewPermissionKind::Geolocation:
      return "Geolocation";
    case WebViewPermissionKind::Notifications:
      return "Notifications";
    case WebViewPermissionKind::PointerLock:
      return "PointerLock";
    case WebViewPermissionKind::ScreenCapture:
      return "ScreenCapture";
    case WebViewPermissionKind::ScreenAndAudioCapture:
      return "ScreenAndAudioCapture";
  }
  return "Unknown";
}

std::string ToString(WebViewPermissionState state) {
  switch (state) {
    case WebViewPermissionState::Default:
      return "Default";
    case WebViewPermissionState::Allow:
      return "Allow";
    case WebViewPermissionState::Deny:
      return "Deny";
  }
  return "Default";
}

std::string WebViewPermissionRequestedArgs::ToString() const {
  return "WebViewPermissionRequestedArgs { Uri = " + Uri +
         ", PermissionKind = " + Mossquill::ToString(PermissionKind) +
         ", State = " + Mossquill::ToString(State) + " }";
}

}  // namespace Mossquill
