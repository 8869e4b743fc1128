#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "Platform/WebView/WebErrorStatus.h"

namespace Mossquill {

// The data of the web view core's events. Handlers run on the UI thread while the event is raised; flags
// they set (Cancel, Handled, State) are read when the last handler returns, so an awaiting handler must
// decide before its first suspension.

// A navigation about to start, of the top-level document or of a frame inside it.
struct WebViewNavigationStartingArgs {
  std::string Uri;
  bool IsUserInitiated = false;
  bool IsRedirected = false;
  bool Cancel = false;  // set by a handler to stop the navigation

  bool operator==(const WebViewNavigationStartingArgs&) const = default;
  std::string ToString() const;
};

// The page asked for a new window (a link with a new-window target, window.open). The engine never opens one.
struct WebViewNewWindowRequestedArgs {
  std::string Uri;
  bool IsUserInitiated = false;
  bool Handled = false;

  bool operator==(const WebViewNewWindowRequestedArgs&) const = default;
  std::string ToString() const;
};

// A top-level navigation ended.
struct WebViewNavigationCompletedArgs {
  bool IsSuccess = false;
  Mossquill::WebErrorStatus WebErrorStatus = Mossquill::WebErrorStatus::Unknown;
  int HttpStatusCode = 0;  // the answer's HTTP status; 0 when there was no HTTP answer

  bool operator==(const WebViewNavigationCompletedArgs&) const = default;
  std::string ToString() const;
};

// A key went down that the web view may act on before the page does: one pressed with Ctrl or Alt, or one
// that types no character (Escape among them).
struct WebViewAcceleratorKeyPressedArgs {
  std::uint32_t VirtualKey = 0;  // the key's virtual-key number
  bool IsRepeat = false;         // held down, repeating
  bool ReachesPage = false;      // on its way to the page, which sees it unless a handler takes it
  bool Handled = false;          // set by a handler: the key is taken, and the page never sees it

  bool operator==(const WebViewAcceleratorKeyPressedArgs&) const = default;
  std::string ToString() const;
};

// A message that the page, or a frame inside it, posted with chrome.webview.postMessage.
class WebViewWebMessageReceivedArgs {
 public:
  WebViewWebMessageReceivedArgs(std::string source, std::string json)
      : source_(std::move(source)), json_(std::move(json)) {}
  // A message that arrived but cannot be read (too long to be carried); problem says why.
  static WebViewWebMessageReceivedArgs Unreadable(std::string source, std::string problem);

  // The origin of the frame that posted it ("https://host:port"), as the engine has it; nothing the page
  // sends. Empty or "null" for a frame without an origin of its own (a sandboxed frame).
  const std::string& Source() const { return source_; }
  // The message as JSON text. Raises WebViewError (InvalidArgument) when what arrived is not JSON or could
  // not be read.
  std::string WebMessageAsJson() const;
  // The message when it is a JSON string, decoded. Raises WebViewError (InvalidArgument) otherwise.
  std::string TryGetWebMessageAsString() const;

  std::string ToString() const;

 private:
  std::string source_;
  std::string json_;
  std::string problem_;
};

enum class WebViewProcessFailedKind {
  BrowserProcessExited,
  RenderProcessExited,
  RenderProcessUnresponsive,
  FrameRenderProcessExited,
  UtilityProcessExited,
  GpuProcessExited,
  UnknownProcessExited,
};
std::string ToString(WebViewProcessFailedKind kind);

enum class WebViewProcessFailedReason {
  Unexpected,
  Unresponsive,
  Terminated,
  Crashed,
  LaunchFailed,
  OutOfMemory,
};
std::string ToString(WebViewProcessFailedReason reason);

struct WebViewProcessFailedArgs {
  WebViewProcessFailedKind Kind = WebViewProcessFailedKind::UnknownProcessExited;
  WebViewProcessFailedReason Reason = WebViewProcessFailedReason::Unexpected;
  int ExitCode = 0;  // 0 when the process has not exited (unresponsive)

  bool operator==(const WebViewProcessFailedArgs&) const = default;
  std::string ToString() const;
};

enum class WebViewPermissionKind {
  Unknown,
  Microphone,
  Camera,
  MicrophoneAndCamera,
  Geolocation,
  Notifications,
  PointerLock,
  ScreenCapture,
  ScreenAndAudioCapture,
};
std::string ToString(WebViewPermissionKind kind);

enum class WebViewPermissionState {
  Default,  // the layer decides: notifications are denied, anything else asks the user
  Allow,
  Deny,
};
std::string ToString(WebViewPermissionState state);

struct WebViewPermissionRequestedArgs {
  std::string Uri;  // the requesting origin
  WebViewPermissionKind PermissionKind = WebViewPermissionKind::Unknown;
  WebViewPermissionState State = WebViewPermissionState::Default;

  bool operator==(const WebViewPermissionRequestedArgs&) const = default;
  std::string ToString() const;
};

}  // namespace Mossquill
