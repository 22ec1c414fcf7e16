#pragma once
// An upload that never touches the file it replaces until the new content is whole.
// The bytes go to a hidden temporary name beside the target (temp_name_for), which then
// takes the target's place. Where the server refuses the temporary name or the renaming
// (a drop folder), the upload writes the target's own name instead, but only when no
// file of that name was there: a file the user had is never cut short or lost. Where
// the server will not rename over a file, the original steps aside under a name that
// says what it holds (aside_name_for) and comes back on every failure; when even that
// fails, the error names where it is.
// A protocol supplies the steps; the order, the fallbacks and their texts live here.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>

#include "remote.hpp"

namespace tarrow {

// What is at an upload's target before anything is sent. `link`: a symbolic link that
// does not lead to a folder, where the protocol tells links apart.
enum class TargetKind : std::uint8_t { absent, file, folder, unknown, link };

enum class SendEnd : std::uint8_t {
    done,
    refused,    // the server would not create the file: nothing was sent
    failed,     // the reader, the server or the connection failed on the way
    cancelled,  // the progress callback said stop
};

struct SendOutcome {
    SendEnd end = SendEnd::done;
    std::string error;
};

class UploadSteps {
public:
    virtual ~UploadSteps() = default;
    // What is at `path`; a protocol may answer from what it learnt earlier in the job.
    virtual TargetKind probe(const std::string& path) = 0;
    // The file the link at `path` (probed as TargetKind::link) leads to, or `path` itself
    // when that cannot be told.
    virtual std::string destination(const std::string& path) { return path; }
    // The same, learnt now: asked before anything is written under the target's own name.
    virtual TargetKind probe_afresh(const std::string& path) { return probe(path); }
    // Creates `path` and writes everything `reader` gives into it. `replaces`: the
    // existing file whose permissions the new one takes (where the protocol can), or
    // null. With `fresh`, a file already at `path` is an error where the protocol can
    // tell, so a temporary name never overwrites anything.
    virtual SendOutcome send(const Reader& reader, const std::string& path, const Progress& progress,
                             const std::string* replaces, bool fresh) = 0;
    // Renames `from` to `to`, replacing a file at `to` where the server allows it.
    virtual Status move(const std::string& from, const std::string& to) = 0;
    // Renames an original that stepped aside back to its name: over a fresh connection
    // when this one broke, since the original must not be left where the user would not
    // look for it.
    virtual Status move_back(const std::string& from, const std::string& to) = 0;
    // Removes the file `path`, over a fresh connection when this one broke.
    virtual Status discard(const std::string& path) = 0;
};

// One per connection: it remembers the folders where the server refused the temporary
// name or the renaming, so later files there are not sent twice.
class ReplacingUpload {
public:
    Status run(UploadSteps& steps, const Reader& reader, const std::string& path, const Progress& progress,
               const Rewind& rewind);
    // What the last successful run left that the user should know about (an original
    // that stayed under its aside name), once.
    std::optional<std::string> take_note() { return std::exchange(note_, std::nullopt); }

private:
    // Sends straight to `path`: only a target known to be absent may be written so.
    // `looked_now`: `kind` was just learnt afresh, so it is not asked again.
    Status direct(UploadSteps& steps, TargetKind kind, const Reader& reader, const std::string& path,
                  const Progress& progress, const std::string& refusal, bool looked_now = false);
    // The whole temporary file takes the place of the file at `path`, which first steps
    // aside when the server will not rename over it. `why`: the refused rename.
    Status replace_aside(UploadSteps& steps, const std::string& temp, const std::string& folder,
                         const std::string& name, const std::string& path, const std::string& why);

    std::map<std::string, std::string> direct_folders_;  // folder -> what the server refused
    std::optional<std::string> note_;
};

}  // namespace tarrow
