#pragma once
// A LIST data stream turned into listing entries as it arrives, within a memory bound.
// No I/O: FtpRemote::list feeds it what the data connection delivers.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "list_line.hpp"
#include "remote/read_limit.hpp"
#include "remote/remote.hpp"

namespace tarrow::ftp {

class ListStream {
public:
    // `folder` names the entries' paths; `now` (Unix seconds) dates Unix lines that carry
    // a time instead of a year; `format` says what the lines are (LIST's or MLSD's).
    ListStream(std::string folder, std::int64_t now, std::size_t limit = kReadLimit,
               ListFormat format = ListFormat::list);

    // Takes the next bytes of the stream. False once the listing has outgrown the limit
    // (listing_too_large); nothing more is taken then.
    bool feed(std::string_view bytes);
    // The stream has ended: a last line without its line end counts too.
    bool end();
    std::vector<ListEntry> take_entries() { return std::move(entries_); }
    // Lines that named no entry because their name could not be known exactly
    // (ftp_list_entries): while there are any, the entries are not the whole folder.
    std::size_t left_out() const { return left_out_; }

    // What the listing has cost so far: every byte fed, and what each entry keeps.
    std::size_t charged() const { return charged_; }

private:
    bool add_lines(std::vector<std::string>& lines);
    bool charge(std::size_t bytes);

    std::string folder_;
    std::int64_t now_;
    std::size_t limit_;
    ListFormat format_;
    std::size_t left_out_ = 0;
    std::size_t charged_ = 0;
    bool over_ = false;
    std::string partial_;  // the line still waiting for its line end
    std::vector<ListEntry> entries_;
};

}  // namespace tarrow::ftp
