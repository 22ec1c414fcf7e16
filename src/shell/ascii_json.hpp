#pragma once
// JSON text for the web view's hand-over: the web view turns a reply text into a script
// string, which takes a fast copy when the text is ASCII and a slow conversion to UTF-16
// (twice the memory, then copied twice more on the way to the page) when it is not. So
// the shell writes every character above ASCII as a \u escape: the same JSON value,
// as the page parses it, carried as an ASCII text.
#include <string>

namespace tarrow {

// `text` is JSON in valid UTF-8 (as json_text writes it); the result is the same value
// in ASCII only. An ASCII text comes back unchanged.
std::string ascii_json(std::string text);

}  // namespace tarrow
