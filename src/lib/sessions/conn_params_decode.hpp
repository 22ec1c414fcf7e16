#pragma once
// Decoding the shared connection types from the strict reader's tree: the connect
// command's parameters and the protocol a saved site names.
#include "json/json_decode.hpp"
#include "remote/conn_params.hpp"

namespace tarrow {

// ConnParams in object or array form, with its defaults.
Decoded<ConnParams> decode_conn_params(const JsonDecoder& decoder, const JsonNode* node);
// Protocol: "ftp", "ftps", "sftp" (or the one-key object form).
Decoded<Protocol> decode_protocol(const JsonDecoder& decoder, const JsonNode* node);

}  // namespace tarrow
