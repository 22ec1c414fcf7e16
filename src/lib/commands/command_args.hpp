#pragma once
// The argument object of one bridge call and the two rejection texts every command
// uses: "command {} missing required key {}" and "invalid args `{}` for command `{}`: {}".
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "json/json_decode.hpp"
#include "lib/sessions/conn_params_decode.hpp"
#include "lib/transfers/transfer_types.hpp"

namespace tarrow {

class CommandArgs {
public:
    // An empty text counts as an empty object; text that is not JSON, or longer than
    // kJsonTextLimit, is refused.
    static Result<CommandArgs> parse(std::string cmd, std::string args_json);

    // The value under `key` decoded by `decode` (last one wins when the key repeats).
    template <class T>
    Result<T> get(std::string_view key, const std::function<Decoded<T>(const JsonDecoder&, const JsonNode*)>& decode) const {
        const JsonNode* node = find(key);
        if (!node) return fail(missing(key));
        JsonDecoder decoder(DecodeMode::args, *doc_);
        auto value = decode(decoder, node);
        if (!value) return fail(invalid(key, value.error().message));
        return std::move(*value);
    }

    Result<std::string> text(std::string_view key) const;
    Result<bool> boolean(std::string_view key) const;
    Result<std::uint64_t> u64(std::string_view key) const;
    Result<ConnParams> conn_params(std::string_view key) const;
    Result<TransferDirection> direction(std::string_view key) const;

    const std::string& command() const { return cmd_; }

private:
    CommandArgs(std::string cmd, std::shared_ptr<JsonDoc> doc) : cmd_(std::move(cmd)), doc_(std::move(doc)) {}
    const JsonNode* find(std::string_view key) const;
    std::string missing(std::string_view key) const;
    std::string invalid(std::string_view key, const std::string& why) const;

    std::string cmd_;
    std::shared_ptr<JsonDoc> doc_;
};

// TransferDirection: "upload" or "download" (or the one-key object form).
Decoded<TransferDirection> decode_direction(const JsonDecoder& decoder, const JsonNode* node);

}  // namespace tarrow
