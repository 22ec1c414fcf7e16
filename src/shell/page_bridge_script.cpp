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
  // A large reply comes as a mark and a one-time token; it is fetched over the bridge's
  // scheme and read by `read` as it streams in. The caller's `signal` stops the reading
  // (and so the writer) once the page no longer wants the reply.
  function fetchHandedOver(token, read, signal) {
    return fetch("@REPLY_BASE@" + token, { cache: "no-store", credentials: "omit", signal: signal }).then(function (response) {
      if (!response.ok || !response.body) throw "the reply was lost before the page could read it";
      return read(response);
    }).then(null, function (err) { throw errorText(err); });
  }
  function readJson(response) { return response.json(); }
  // A streamed reply comes as frames, one a line: the reply with its last member's array
  // empty, then arrays of that array's next elements, then an empty line. Each is parsed
  // as it arrives, while the next is still being written.
  function readFrames(response) {
    var reader = response.body.getReader();
    var decoder = new TextDecoder();
    var parts = [];
    var reply = null, items = null, ended = false;
    function frame(line) {
      if (ended) throw "the reply went on after its end";
      if (reply === null) {
        reply = JSON.parse(line);
        var keys = Object.keys(reply);
        items = reply[keys[keys.length - 1]];
        if (!Array.isArray(items)) throw "the reply was not one the page can read";
      } else if (line === "") {
        ended = true;
      } else {
        var more = JSON.parse(line);
        for (var i = 0; i < more.length; i++) items.push(more[i]);
      }
    }
    function take(text) {
      var start = 0, end;
      while ((end = text.indexOf("\n", start)) >= 0) {
        parts.push(text.slice(start, end));
        frame(parts.join(""));
        parts = [];
        start = end + 1;
      }
      if (start < text.length) parts.push(text.slice(start));
    }
    function pump() {
      return reader.read().then(function (step) {
        if (!step.done) {
          take(decoder.decode(step.value, { stream: true }));
          return pump();
        }
        take(decoder.decode());
        if (!ended || parts.length) throw "the reply ended before it was whole";
        return reply;
      });
    }
    return pump();
  }
  function invoke(cmd, args, signal) {
    var message;
    try {
      message = JSON.stringify({ cmd: String(cmd), args: args === undefined ? {} : args, callback: nextId++, key: key });
    } catch (e) {
      return Promise.reject(errorText(e));
    }
    return bridge.postMessage(message).then(
      function (text) {
        if (text === undefined) return null;
        if (text.charCodeAt(0) === 1) return fetchHandedOver(text.slice(1), readJson, signal);
        if (text.charCodeAt(0) === 2) return fetchHandedOver(text.slice(1), readFrames, signal);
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
