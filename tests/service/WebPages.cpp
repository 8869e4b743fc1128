#include "WebPages.h"

#include <string>

namespace Mossquill {

namespace {

constexpr std::string_view html = "text/html; charset=utf-8";

// The port this request came in on, from its Host header.
std::string PortOf(const Exchange& e) {
  const std::string host = e.Request().Header("Host").value_or("");
  const auto colon = host.rfind(':');
  return colon == std::string::npos ? std::string("80") : host.substr(colon + 1);
}

// The other local site than the one asked.
std::string OtherHost(const Exchange& e) {
  const std::string host = e.Request().Header("Host").value_or("");
  return host.starts_with("localhost") ? "127.0.0.1" : "localhost";
}

}  // namespace

void WebPages::Register(Router& router) {
  router.Add("GET", "/web/plain", [](Exchange e) {
    e.Reply(200, html, "<!doctype html><title>plain</title><p>A plain page.</p>");
  });
  router.Add("GET", "/web/cookie", [](Exchange e) {
    e.Reply(200, html, "<!doctype html><title>cookies</title><p>Signed in.</p>",
            {{"Set-Cookie", "mq_session_token=abc123; Path=/; HttpOnly"},
             {"Set-Cookie", "theme=dark; Path=/settings"},
             {"Set-Cookie", "remember=1; Path=/; Max-Age=3600"}});
  });
  router.Add("GET", "/web/framed", [](Exchange e) {
    const std::string frame = "http://" + OtherHost(e) + ":" + PortOf(e) + "/web/frame";
    e.Reply(200, html,
            "<!doctype html><title>framed</title><script>window.__frame = [];"
            "addEventListener('message', m => window.__frame.push(m.data));</script>"
            "<iframe id='f' style='position:absolute;left:0;top:0;width:400px;height:200px;border:0' src='" +
                frame + "'></iframe>");
  });
  router.Add("GET", "/web/frame", [](Exchange e) {
    e.Reply(200, html,
            "<!doctype html><body style='margin:0'><a id='go' href='/web/plain' "
            "style='display:block;width:400px;height:200px'>go</a><script>"
            "parent.postMessage({ webview: typeof (window.chrome && window.chrome.webview),"
            " transport: typeof (window.qt && window.qt.webChannelTransport) }, '*');</script></body>");
  });
}

}  // namespace Mossquill
