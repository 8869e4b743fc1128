// The page's side of the desktop program's bridge (chrome.webview): requests carry an id and a verb and
// are answered with the same id; the program also pushes the notification state on its own. Every message
// that arrives is kept, as its JSON text, in mossquillBridge.received. Without the program (a plain
// browser) the bridge is unavailable and the pages work without it.
(function () {
  var webview = window.chrome && window.chrome.webview;
  var pending = {};
  var listeners = [];
  var nextId = 1;
  var bridge = {
    available: !!webview,
    state: null,
    received: [],
    request: function (verb) {
      if (!webview) return Promise.reject(new Error('no desktop program'));
      var id = 'p' + nextId++;
      return new Promise(function (resolve, reject) {
        pending[id] = { resolve: resolve, reject: reject };
        webview.postMessage({ id: id, do: verb });
      });
    },
    onState: function (listener) {
      listeners.push(listener);
      if (bridge.state) listener(bridge.state);
    }
  };
  window.mossquillBridge = bridge;
  if (!webview) return;
  webview.addEventListener('message', function (event) {
    var data = event.data;
    bridge.received.push(JSON.stringify(data));
    if (!data || typeof data !== 'object' || !data.answer) return;
    bridge.state = data.answer;
    var waiting = data.id !== undefined ? pending[data.id] : undefined;
    if (waiting) {
      delete pending[data.id];
      if (data.error) waiting.reject(new Error(data.error)); else waiting.resolve(data.answer);
    }
    listeners.forEach(function (listener) { listener(data.answer); });
  });
})();

// Shows the notification state in the element with the id "desktop-state", when the page has one.
function showDesktopState(state) {
  var element = document.getElementById('desktop-state');
  if (!element) return;
  var texts = {
    on: 'On for this computer',
    starting: 'Turning on…',
    waiting: 'Waiting for the connection',
    removed: 'Turned off for this computer',
    signedOut: 'Sign in to get notifications'
  };
  var text = texts[state.delivery] || state.delivery;
  if (state.permission === 'denied') text = 'Blocked in the system settings';
  element.textContent = text;
  element.dataset.delivery = state.delivery;
  element.dataset.permission = state.permission;
}
