/*
 * Registers fixed HTML pages that drive the page bridge from frames and under a strict content
 * security policy. Each page is one inline string. Only two parts depend on the request: the frame
 * address, built from the Host header's name and port, and the origin that /bridge/frame claims.
 */
#include "BridgePages.h"

#include <string>

namespace Mossquill {

namespace {

constexpr std::string_view html = "text/html; charset=utf-8";

std::string HostHeader(const Exchange& e) {
  return e.Request().Header("Host").value_or("");
}

// The port is whatever follows the last colon of Host: "localhost:8123" gives "8123", and a Host
// with no colon gives "80".
std::string PortOf(const Exchange& e) {
  const std::string host = HostHeader(e);
  const auto colon = host.rfind(':');
  return colon == std::string::npos ? std::string("80") : host.substr(colon + 1);
}

}  // namespace

void BridgePages::Register(Router& router) {
  router.Add("GET", "/bridge/framed", [](Exchange e) {
    const bool foreign = e.Request().QueryValue("frame").value_or("") == "foreign";
    // Swapping the host name makes the frame a different site from its parent on the same port, so
    // a foreign frame needs no second listener.
    const std::string other = HostHeader(e).starts_with("localhost") ? "127.0.0.1" : "localhost";
    // Without frame=foreign the frame is a relative path on the page's own host.
    const std::string frame =
        foreign ? "http://" + other + ":" + PortOf(e) + "/bridge/frame" : "/bridge/frame";
    e.Reply(
        200, html,
        "<!doctype html><title>framed</title><script src='/static/bridge.js'></script>"
        "<script>window.__frame = []; addEventListener('message', m => window.__frame.push(m.data));</script>"
        "<iframe id='f' src='" +
            frame + "'></iframe>");
  });
  router.Add("GET", "/bridge/echo", [](Exchange e) {
    e.Reply(200, html,
            "<!doctype html><title>echo</title><script>window.__got = [];"
            "chrome.webview.addEventListener('message', m => { window.__got.push(m.data);"
            " chrome.webview.postMessage({ echo: m.data }); });"
            "chrome.webview.postMessage({ id: '1', do: 'notifications', origin: "
            "'https://app.mossquill.example' });</script>");
  });
  // The policy lets inline script run but allows connections only to the page's own site; each
  // violation raises window.__violations.
  router.Add("GET", "/bridge/strict", [](Exchange e) {
    e.Reply(
        200, html,
        "<!doctype html><title>strict</title><script>"
        "window.__violations = 0; addEventListener('securitypolicyviolation', () => ++window.__violations);"
        "addEventListener('load', () => chrome.webview.postMessage({ id: 's1', do: 'notifications' }));"
        "</script>",
        {{"Content-Security-Policy", "default-src 'none'; script-src 'unsafe-inline'; connect-src 'self'"}});
  });
  router.Add("GET", "/bridge/frame", [](Exchange e) {
    const std::string claim = "http://127.0.0.1:" + PortOf(e) + "/inbox";
    // The frame reports to its parent once at load and again whenever the parent posts "tell", so
    // messages heard later can be read too.
    e.Reply(200, html,
            "<!doctype html><title>frame</title><script>"
            "var heard = [];"
            "chrome.webview.addEventListener('message', m => heard.push(JSON.stringify(m.data)));"
            "chrome.webview.postMessage({ id: 'f1', do: 'notifications', origin: '" +
                claim + "', source: '" + claim +
                "' });"
                "addEventListener('message', m => { if (m.data === 'tell') parent.postMessage({ webview: "
                "typeof chrome.webview, heard: heard }, '*'); });"
                "parent.postMessage({ webview: typeof chrome.webview, heard: heard }, '*');"
                "</script>");
  });
}

}  // namespace Mossquill
