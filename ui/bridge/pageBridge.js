// The bridge's side in the page: injected by the shell before any of the page's own
// scripts, with the launch key and the reply base filled in at launch. It holds the key
// out of the page's reach and offers invoke and the event callbacks on
// `window.__TARROW_SHELL__`, the one object ui/src/shell.ts talks to.
(function () {
  "use strict";
  var handlers = window.webkit && window.webkit.messageHandlers;
  var bridge = handlers && handlers.tarrow;
  if (!bridge || window.__TARROW_SHELL__) return;
  var key = "@KEY@";
  var replyBase = "@REPLY_BASE@";
  // The marks' character codes, filled in by the shell from where it defines them.
  var REPLY_MARK = @REPLY_MARK@; // a whole text waits under the token
  var FRAMES_MARK = @FRAMES_MARK@; // frames wait under the token
  var ABANDONED = "the call was abandoned";
  var LOST = "the reply was lost before the page could read it";
  var callbacks = new Map();
  var nextId = 1;

  function errorText(err) {
    if (typeof err === "string") return err;
    if (err && typeof err.message === "string") return err.message;
    return String(err);
  }

  function aborted(signal) {
    return !!signal && signal.aborted;
  }

  // A large reply comes as a mark and a one-time token; it is fetched over the bridge's
  // scheme and read by `read` as it streams in. A caller that has given up drops it.
  function fetchHandedOver(token, read, signal) {
    if (aborted(signal)) {
      fetch(replyBase + "drop/" + token, { cache: "no-store", credentials: "omit" }).then(null, function () {});
      return Promise.reject(ABANDONED);
    }
    var init = { cache: "no-store", credentials: "omit" };
    if (signal) init.signal = signal;
    return fetch(replyBase + token, init).then(function (response) {
      if (!response.ok || !response.body) throw LOST;
      return read(response);
    }).then(null, function (err) {
      throw aborted(signal) ? ABANDONED : errorText(err);
    });
  }

  function readJson(response) {
    return response.json();
  }

  // A listing too long to go whole comes as frames, one a line: the listing with its
  // last member's array empty, then arrays of that array's next elements, then an empty
  // line. Each is parsed as it arrives, while the next is still being written. On any
  // fault the reader is cancelled, so the native writer stops at once.
  function readFrames(response) {
    var reader = response.body.getReader();
    var decoder = new TextDecoder();
    var parts = [];
    var reply = null;
    var items = null;
    var ended = false;
    function frame(line) {
      if (ended) throw "the reply went on after its end";
      if (reply === null) {
        reply = JSON.parse(line);
        var keys = reply !== null && typeof reply === "object" ? Object.keys(reply) : [];
        items = keys.length ? reply[keys[keys.length - 1]] : null;
        if (!Array.isArray(items)) throw "the reply was not one the page can read";
      } else if (line === "") {
        ended = true;
      } else {
        var more = JSON.parse(line);
        if (!Array.isArray(more)) throw "the reply was not one the page can read";
        for (var i = 0; i < more.length; i++) items.push(more[i]);
      }
    }
    function take(text) {
      var start = 0;
      var end;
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
        if (ended && parts.length) throw "the reply went on after its end";
        if (!ended) throw "the reply ended before it was whole";
        return reply;
      });
    }
    return pump().then(null, function (err) {
      reader.cancel().then(null, function () {});
      throw err;
    });
  }

  // `signal` (an AbortSignal, optional) gives the call up: its promise rejects with
  // ABANDONED, and a large reply still waiting or streaming is dropped.
  function invoke(cmd, args, signal) {
    if (aborted(signal)) return Promise.reject(ABANDONED);
    var message;
    try {
      message = JSON.stringify({ cmd: String(cmd), args: args === undefined ? {} : args, key: key });
    } catch (e) {
      return Promise.reject(errorText(e));
    }
    return bridge.postMessage(message).then(
      function (text) {
        var mark = typeof text === "string" ? text.charCodeAt(0) : 0;
        if (mark === REPLY_MARK) return fetchHandedOver(text.slice(1), readJson, signal);
        if (mark === FRAMES_MARK) return fetchHandedOver(text.slice(1), readFrames, signal);
        if (aborted(signal)) throw ABANDONED;
        if (text === undefined) return null;
        return JSON.parse(text);
      },
      function (err) {
        // Given up, the call's failure is no answer either: the native side may have
        // failed it because it was given up.
        throw aborted(signal) ? ABANDONED : errorText(err);
      },
    );
  }

  function transformCallback(fn) {
    var id = nextId++;
    callbacks.set(id, fn);
    return id;
  }

  function unregisterCallback(id) {
    callbacks.delete(id);
  }

  function deliver(ids, event) {
    ids.forEach(function (id) {
      var fn = callbacks.get(id);
      if (!fn) return;
      try {
        fn(event);
      } catch (e) {
        console.error(e);
      }
    });
  }

  Object.defineProperty(window, "__TARROW_SHELL__", {
    value: Object.freeze({
      invoke: invoke,
      transformCallback: transformCallback,
      unregisterCallback: unregisterCallback,
      deliver: deliver,
      platform: "linux",
      abandoned: ABANDONED,
    }),
    enumerable: false,
    configurable: false,
    writable: false,
  });
})();
