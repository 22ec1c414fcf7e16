/*
 * Assembles one FTP reply from bytes that arrive in pieces of any size. Each pass of feed appends
 * up to the next line end and lets line_done decide whether that line finishes the reply, so a
 * half-read reply survives between calls in text_ and line_start_. After done, take has to run
 * before the next feed, because it resets the reader; a failure resets it by itself. The free
 * functions work on finished text.
 */
#include "ftp_reply.hpp"

#include <cctype>

#include "ftp_error.hpp"

namespace tarrow::ftp {

namespace {
bool three_digits(std::string_view line) {
    return line.size() >= 3 && line[0] >= '0' && line[0] <= '9' && line[1] >= '0' &&
           line[1] <= '9' && line[2] >= '0' && line[2] <= '9';
}

// Reads three bytes unchecked, so three_digits must have accepted the line first.
int code_of(std::string_view line) {
    return (line[0] - '0') * 100 + (line[1] - '0') * 10 + (line[2] - '0');
}
}  // namespace

ReplyReader::Step ReplyReader::failed(std::string text) {
    error_ = std::move(text);
    text_.clear();
    line_start_ = 0;
    first_line_done_ = false;
    return Step::failed;
}

ReplyReader::Step ReplyReader::feed(std::string_view data, std::size_t& used) {
    used = 0;
    while (used < data.size()) {
        std::string_view rest = data.substr(used);
        std::size_t lf = rest.find('\n');
        std::size_t take = lf == std::string_view::npos ? rest.size() : lf + 1;
        // The cap counts every byte of the reply, so memory stays bounded whatever
        // the server sends.
        if (text_.size() + take > kReplyCap)
            return failed(connection_error("the server sent a reply larger than " +
                                           std::to_string(kReplyCap) + " bytes"));
        text_.append(rest.substr(0, take));
        used += take;
        // No line end yet: the piece stays in text_, and the next call continues the same line
        // from line_start_.
        if (lf == std::string_view::npos) return Step::more;
        Step step = line_done();
        if (step != Step::more) return step;
    }
    return Step::more;
}

ReplyReader::Step ReplyReader::line_done() {
    std::string_view line = std::string_view(text_).substr(line_start_);
    line_start_ = text_.size();
    if (!first_line_done_) {
        first_line_done_ = true;
        // The line feed is counted here: "220\n" has four bytes and fails.
        if (line.size() <= 4 || !three_digits(line)) return failed(std::string(kInvalidSyntax));
        code_ = code_of(line);
        return line[3] == ' ' ? Step::done : Step::more;
    }
    // Three digits and a blank close the reply, and this line's code replaces the first one's.
    // After "211-Features", the line " MLST" starts with a blank and cannot match; "211 End" does.
    if (line.size() >= 4 && three_digits(line) && line[3] == ' ') {
        code_ = code_of(line);
        return Step::done;
    }
    return Step::more;
}

ReplyReader::Step ReplyReader::end_of_stream() {
    // Read before failed() clears the flag.
    bool begun = first_line_done_;
    return failed(connection_error(begun ? kClosedDuringMultiline : kClosedBeforeResponse));
}

Reply ReplyReader::take() {
    Reply reply{code_, std::move(text_)};
    text_.clear();
    line_start_ = 0;
    first_line_done_ = false;
    code_ = 0;
    return reply;
}

std::string halve_iac(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        out += bytes[i];
        // A lone 0xFF is kept, so three in a row give two: one for the pair, one for the single.
        if (bytes[i] == '\xFF' && i + 1 < bytes.size() && bytes[i + 1] == '\xFF') ++i;
    }
    return out;
}

bool feature_listed(std::string_view feat_text, std::string_view name) {
    while (!feat_text.empty()) {
        std::size_t lf = feat_text.find('\n');
        std::string_view line = feat_text.substr(0, lf);
        feat_text = lf == std::string_view::npos ? std::string_view() : feat_text.substr(lf + 1);
        // Feature lines are indented; the first and last lines carry the reply code.
        if (line.empty() || line[0] != ' ') continue;
        while (!line.empty() && line[0] == ' ') line.remove_prefix(1);
        std::string_view word = line.substr(0, line.find_first_of(" \r"));
        // The loop below indexes both strings by one length, so lengths must agree first.
        if (word.size() != name.size()) continue;
        bool same = true;
        for (std::size_t i = 0; i < word.size(); ++i)
            same = same && std::toupper(static_cast<unsigned char>(word[i])) ==
                               std::toupper(static_cast<unsigned char>(name[i]));
        if (same) return true;
    }
    return false;
}

}  // namespace tarrow::ftp
