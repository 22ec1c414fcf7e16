#include "page_bridge_script.hpp"

#include "reply_handoffs.hpp"

namespace tarrow {

namespace {
constexpr std::string_view kTemplate = R"JS((function () {
  "use strict";
  var handlers = window.webkit && window.webkit.messageHandlers;
  var bridge = handlers && handlers.tarrow;
  if (!bridge || window.__TARROW_SHELL__) return;
  var key = "@KEY@";
  var callbacks = new Map();
  var nextId = 1;
  function errorText(err) {
    if (typeof err === "string") return err;
    if (err && typeof err.message === "string") return err.message;
    return String(err);
  }
  // A large reply comes as a mark and a one-time token; its text is fetched over the
  // bridge's scheme and parsed as it streams in.
  function fetchReply(token) {
    return fetch("@REPLY_BASE@" + token, { cache: "no-store", credentials: "omit" }).then(function (response) {
      if (!response.ok) throw "the reply was lost before the page could read it";
      return response.json();
    }).then(null, function (err) { throw errorText(err); });
  }
  function invoke(cmd, args) {
    var message;
    try {
      message = JSON.stringify({ cmd: String(cmd), args: args === undefined ? {} : args, callback: nextId++, key: key });
    } catch (e) {
      return Promise.reject(errorText(e));
    }
    return bridge.postMessage(message).then(
      function (text) {
        if (text === undefined) return null;
        if (text.charCodeAt(0) === 1) return fetchReply(text.slice(1));
        return JSON.parse(text);
      },
      function (err) { throw errorText(err); });
  }
  function transformCallback(fn) {
    var id = nextId++;
    callbacks.set(id, fn);
    return id;
  }
  function unregisterCallback(id) { callbacks.delete(id); }
  function deliver(ids, event) {
    ids.forEach(function (id) {
      var fn = callbacks.get(id);
      if (!fn) return;
      try { fn(event); } catch (e) { console.error(e); }
    });
  }
  Object.defineProperty(window, "__TARROW_SHELL__", {
    value: Object.freeze({ invoke: invoke, transformCallback: transformCallback,
                           unregisterCallback: unregisterCallback, deliver: deliver, platform: "linux" }),
    enumerable: false, configurable: false, writable: false
  });
})();
)JS";
}  // namespace

std::string page_bridge_script(std::string_view launch_key) {
    std::string script(kTemplate);
    script.replace(script.find("@KEY@"), 5, launch_key);
    script.replace(script.find("@REPLY_BASE@"), 12, kReplyBase);
    return script;
}

std::string event_delivery_script(std::string_view ids_json, std::string_view event_json) {
    std::string js = "window.__TARROW_SHELL__ && window.__TARROW_SHELL__.deliver(";
    js += ids_json;
    js += ", ";
    js += event_json;
    js += ");";
    return js;
}

}  // namespace tarrow
