/*
 * Holds the page's JavaScript as string literals, each a function that runs at once and keeps its
 * variables to itself. The core script builds the API object and fixes it to the window; the
 * others fetch that object, stop if it is missing, and hang their own part on it. Calls to the
 * host meet in the core's invoke, which returns the bridge's answer or a rejected promise when
 * there is no bridge. The WebSocket script also keeps a map from connection id to listeners and
 * waiting messages; connect and receive share it, and whichever comes first creates the entry.
 */
#include "manifest/page_api_scripts.h"

namespace kestrune::manifest {
namespace {

// The bridge may appear a moment after the first page scripts run, so it is looked up on every call.
constexpr std::string_view core_script = R"js((function () {
  'use strict';
  if (window.__KESTRUNE__) return;
  function invoke(command, args) {
    var bridge = window.__KESTRUNE_BRIDGE__;
    if (!bridge || typeof bridge.invoke !== 'function') {
      return Promise.reject('the host bridge is not available');
    }
    return bridge.invoke(command, args === undefined ? {} : args);
  }
  var api = {
    invoke: invoke,
    app: {
      getName: function () { return invoke('app:name'); },
      getVersion: function () { return invoke('app:version'); },
      getIdentifier: function () { return invoke('app:identifier'); }
    },
    // Page events are window events: the host fires them by script, the page with emit.
    event: {
      listen: function (name, handler) {
        function listener(event) { handler(event.detail); }
        window.addEventListener(name, listener);
        return function () { window.removeEventListener(name, listener); };
      },
      emit: function (name, detail) {
        window.dispatchEvent(new CustomEvent(name, { detail: detail }));
      }
    },
    window: {
      startDragging: function () { return invoke('window:start_dragging'); },
      setFullscreen: function (fullscreen) {
        return invoke('window:set_fullscreen', { fullscreen: fullscreen === true });
      },
      isFullscreen: function () { return invoke('window:is_fullscreen'); }
    },
    webview: {
      createWindow: function (label, options) {
        return invoke('webview:create_window', Object.assign({}, options || {}, { label: String(label) }));
      }
    }
  };
  Object.defineProperty(window, '__KESTRUNE__', { value: api, enumerable: false, configurable: false, writable: false });
})();
)js";

// Adding a member works because the core makes only the window property read-only and leaves the
// object itself open. The object is held in a local variable, so later calls do not read the
// window again.
constexpr std::string_view deep_link_script = R"js((function () {
  'use strict';
  var api = window.__KESTRUNE__;
  if (!api) return;
  api.deepLink = {
    getCurrent: function () { return api.invoke('deep_link:get_current'); }
  };
})();
)js";

// The options are copied into a new object, so the caller's own object is not changed. The text
// and the button set are written after the copy and win over members of the same name:
// ask('Quit?', { message: 'x', buttons: 'y' }) sends message 'Quit?' and buttons 'yes_no'. Plain
// message passes no button set, so one given in the options stays. Inside the API's functions the
// name message means the local helper, not the API member, so there is no recursion.
constexpr std::string_view dialog_script = R"js((function () {
  'use strict';
  var api = window.__KESTRUNE__;
  if (!api) return;
  function message(text, options, buttons) {
    var args = Object.assign({}, options || {}, { message: String(text) });
    if (buttons) args.buttons = buttons;
    return api.invoke('dialog:message', args);
  }
  api.dialog = {
    // Resolves with null when cancelled, a path, or a list of paths when `multiple` is set.
    open: function (options) { return api.invoke('dialog:open', Object.assign({}, options || {})); },
    message: function (text, options) { return message(text, options); },
    ask: function (text, options) { return message(text, options, 'yes_no'); },
    confirm: function (text, options) { return message(text, options, 'ok_cancel'); }
  };
})();
)js";

// Only a missing exit code becomes 0: exit() sends 0 and exit(3) sends 3, but exit(null) sends
// null on to the host.
constexpr std::string_view process_script = R"js((function () {
  'use strict';
  var api = window.__KESTRUNE__;
  if (!api) return;
  api.process = {
    exit: function (code) { return api.invoke('process:exit', { code: code === undefined ? 0 : code }); },
    restart: function () { return api.invoke('process:restart'); }
  };
})();
)js";

// String() lets a page pass a URL object as well as text; the host receives its full address as a
// plain string.
constexpr std::string_view opener_script = R"js((function () {
  'use strict';
  var api = window.__KESTRUNE__;
  if (!api) return;
  api.opener = {
    openUrl: function (url) { return api.invoke('opener:open', { url: String(url) }); }
  };
})();
)js";

// The capability table grants no updater command: updates go through the host's own commands.
constexpr std::string_view updater_script = R"js((function () {
  'use strict';
  var api = window.__KESTRUNE__;
  if (!api) return;
  api.updater = {
    check: function () { return api.invoke('updater:check'); },
    downloadAndInstall: function () { return api.invoke('updater:download_and_install'); }
  };
})();
)js";

// Messages that arrive before the page adds a listener are kept until it does.
constexpr std::string_view websocket_script = R"js((function () {
  'use strict';
  var api = window.__KESTRUNE__;
  if (!api) return;
  var connections = new Map();
  function connection(id) {
    var found = connections.get(id);
    if (!found) {
      found = { listeners: [], pending: [] };
      connections.set(id, found);
    }
    return found;
  }
  function outgoing(message) {
    return typeof message === 'string' ? { type: 'text', data: message } : message;
  }
  api.websocket = {
    connect: function (url) {
      return api.invoke('websocket:connect', { url: String(url) }).then(function (answer) {
        var id = answer.id;
        var state = connection(id);
        return {
          id: id,
          addListener: function (listener) {
            state.listeners.push(listener);
            var pending = state.pending.splice(0);
            pending.forEach(function (message) { listener(message); });
            return function () {
              var at = state.listeners.indexOf(listener);
              if (at >= 0) state.listeners.splice(at, 1);
            };
          },
          send: function (message) { return api.invoke('websocket:send', { id: id, message: outgoing(message) }); },
          disconnect: function () { return api.invoke('websocket:send', { id: id, message: { type: 'close' } }); }
        };
      });
    },
    // The shell delivers every message of a connection here.
    receive: function (id, message) {
      var state = connection(id);
      if (state.listeners.length === 0) state.pending.push(message);
      state.listeners.slice().forEach(function (listener) { listener(message); });
      if (message && message.type === 'close' && state.listeners.length > 0) connections.delete(id);
    }
  };
})();
)js";

}  // namespace

// The core must run first, since the other scripts return without a word when the API object is
// absent and their parts would simply be missing. Those six do not use one another. The views
// point at string literals, so they stay valid after the returned vector is gone.
std::vector<std::string_view> page_api_scripts() {
  return {core_script,   deep_link_script, dialog_script,   process_script,
          opener_script, updater_script,   websocket_script};
}

}  // namespace kestrune::manifest
