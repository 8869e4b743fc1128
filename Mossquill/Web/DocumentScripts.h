#pragma once

#include <string>

namespace Mossquill {

// The scripts that run at the start of every document and frame the panel shows, before the page's own.
class DocumentScripts {
 public:
  // Sets the CSS custom property "--app-top-inset" to "32px" on the root element, at once and again when
  // the document has been read: the panel band lies over the top of the page.
  static const std::string& Inset();
  // Hands an Escape key press that the page left alone to the program, as the bridge request
  // {"id":"escape","do":"escape"}. Does nothing where the page has no chrome.webview.
  static const std::string& Escape();
};

}  // namespace Mossquill
