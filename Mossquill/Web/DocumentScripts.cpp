#include "Web/DocumentScripts.h"

namespace Mossquill {

const std::string& DocumentScripts::Inset() {
  static const std::string script = R"JS((function () {
  function applyInset() {
    var root = document.documentElement;
    if (root) root.style.setProperty('--app-top-inset', '32px');
  }
  applyInset();
  document.addEventListener('DOMContentLoaded', applyInset);
})();
)JS";
  return script;
}

const std::string& DocumentScripts::Escape() {
  static const std::string script = R"JS((function () {
  var webview = window.chrome && window.chrome.webview;
  if (!webview) return;
  window.addEventListener('keydown', function (event) {
    if (event.key !== 'Escape' || event.defaultPrevented || event.repeat || event.isComposing) return;
    webview.postMessage({ id: 'escape', do: 'escape' });
  });
})();
)JS";
  return script;
}

}  // namespace Mossquill
