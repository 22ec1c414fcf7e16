#pragma once
// Reading a small file whole and replacing it so that a crash leaves the old file or
// the new one, never a torn one: the site list and the application's known hosts.
#include <cstddef>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "remote/result.hpp"

namespace tarrow {

struct WholeFile {
    std::string text;
    bool missing = false;  // no file at the path: the text is empty
    unsigned mode = 0;     // the file's permission bits
};

// The whole file. A file longer than `limit` fails with `too_large` before it is read
// when its size is known, else as soon as reading passes the limit; every other failure
// is the system's error text.
Result<WholeFile> read_whole_file(const std::filesystem::path& path,
                                  std::size_t limit = std::numeric_limits<std::size_t>::max(),
                                  std::string_view too_large = {});

// Writes `text` to a temporary of its own beside `path` ("{name}.tmp-{12 random hex
// digits}", created anew with mode 0666 less the umask, or given `mode`), flushes it,
// renames it over `path` and flushes the folder. Two writers never share a temporary, so
// a reader sees the old file or a whole new one. On failure `path` is as it was and the
// temporary is removed; the error is the system's text.
Status replace_file_durably(const std::filesystem::path& path, std::string_view text,
                            std::optional<unsigned> mode = std::nullopt);

// Flushes the folder `dir` (a rename or link in it made durable); a folder that cannot
// be flushed changes nothing.
void sync_folder(const std::filesystem::path& dir);

}  // namespace tarrow
