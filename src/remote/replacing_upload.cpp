#include "replacing_upload.hpp"

#include "capped_text.hpp"
#include "temp_name.hpp"

namespace tarrow {

namespace {

// Why nothing was sent under the target's own name, in front of the server's reason.
std::string not_sent(TargetKind kind, const std::string& path) {
    if (kind == TargetKind::file) return capped(path) + ": the original was kept; ";
    return capped(path) + ": not uploaded, so that a file of that name the server may hold is kept; ";
}

}  // namespace

Status ReplacingUpload::run(UploadSteps& steps, const Reader& reader, const std::string& requested,
                            const Progress& progress, const Rewind& rewind) {
    note_.reset();
    TargetKind kind =
        requested.empty() || requested.ends_with('/') ? TargetKind::folder : steps.probe(requested);
    // From here on the file the bytes are for: a link stays, and the file it leads to is
    // replaced, with the temporary and the aside names beside that file.
    std::string path = requested;
    if (kind == TargetKind::link) {
        path = steps.destination(requested);
        kind = path == requested ? TargetKind::file : steps.probe(path);
        if (kind == TargetKind::link) kind = TargetKind::file;
    }
    const std::size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    if (name.empty()) kind = TargetKind::folder;
    // Caught before a byte is sent: renaming onto a folder fails only after the whole
    // file, and moving the folder aside would be worse.
    if (kind == TargetKind::folder) return fail(capped(requested) + ": is a folder; nothing was uploaded");
    if (auto known = direct_folders_.find(folder); known != direct_folders_.end())
        return direct(steps, kind, reader, path, progress, known->second);

    const std::string temp = folder + temp_name_for(name);
    SendOutcome sent = steps.send(reader, temp, progress, kind == TargetKind::file ? &path : nullptr, true);
    switch (sent.end) {
        case SendEnd::refused: {
            std::string refusal = "the server refused the temporary file: " + sent.error;
            direct_folders_[folder] = refusal;
            return direct(steps, kind, reader, path, progress, refusal);
        }
        case SendEnd::cancelled:
            (void)steps.discard(temp);
            return fail(kCancelled);
        case SendEnd::failed:
            (void)steps.discard(temp);
            return fail(std::move(sent.error));
        case SendEnd::done:
            break;
    }

    Status moved = steps.move(temp, path);
    if (moved) return {};
    const std::string& why = moved.error();
    if (kind == TargetKind::file) return replace_aside(steps, temp, folder, name, path, why);
    (void)steps.discard(temp);
    std::string refusal = "the server refused to rename the temporary file: " + why;
    if (kind == TargetKind::unknown) return fail(not_sent(kind, path) + refusal);
    // A new file still arrives where renaming is refused: sent again under its own name.
    if (!rewind) return fail(capped(path) + ": " + refusal);
    // Asked again, since the name was free before the send: a file may have come meanwhile.
    kind = steps.probe_afresh(path);
    if (kind == TargetKind::file) return fail(capped(path) + ": not uploaded; a file of that name is there now; " + refusal);
    if (kind != TargetKind::absent) return fail(not_sent(TargetKind::unknown, path) + refusal);
    direct_folders_[folder] = refusal;
    TRY_VOID(rewind());
    return direct(steps, kind, reader, path, progress, refusal, true);
}

Status ReplacingUpload::direct(UploadSteps& steps, TargetKind kind, const Reader& reader, const std::string& path,
                               const Progress& progress, const std::string& refusal, bool looked_now) {
    // What was absent when the job began may have come since: only what is absent now
    // may be written over.
    if (kind == TargetKind::absent && !looked_now) kind = steps.probe_afresh(path);
    if (kind != TargetKind::absent) return fail(not_sent(kind, path) + refusal);
    SendOutcome sent = steps.send(reader, path, progress, nullptr, true);
    switch (sent.end) {
        case SendEnd::done:
            return {};
        case SendEnd::cancelled:
            (void)steps.discard(path);
            return fail(kCancelled);
        case SendEnd::failed:
            // Nothing of the user's was there: a cut file is not left to look complete.
            (void)steps.discard(path);
            break;
        case SendEnd::refused:
            break;
    }
    return fail(std::move(sent.error));
}

Status ReplacingUpload::replace_aside(UploadSteps& steps, const std::string& temp, const std::string& folder,
                                      const std::string& name, const std::string& path, const std::string& why) {
    // The server will not rename over a file: the original first steps aside, where it
    // survives until the new file has taken its place. Aside paths are quoted whole: the
    // user has to find the file by them.
    const std::string aside = folder + aside_name_for(name);
    if (Status set_aside = steps.move(path, aside); !set_aside) {
        // A move whose answer was lost (the connection broke) may still have happened.
        Status back = steps.move_back(aside, path);
        (void)steps.discard(temp);
        if (back) return fail(capped(path) + ": the original was kept; the new file could not take its place: " + why);
        switch (steps.probe(aside)) {
            case TargetKind::absent:
                break;
            case TargetKind::unknown:
                return fail(capped(path) + ": not uploaded; the original is under its own name, or at " + aside +
                            " if the server moved it there before the connection failed: " + back.error());
            default:
                return fail(capped(path) + ": not uploaded; the original is now " + aside +
                            ": the server would not move it back: " + back.error());
        }
        // Someone else's doing (the folder or the file went meanwhile) is not a refusal.
        if (steps.probe(path) == TargetKind::absent)
            return fail(capped(path) + ": not uploaded; the file to replace is gone: " + why);
        // Another upload of the same file may have replaced it meanwhile: what is there
        // now is not necessarily the original, only untouched by this one.
        return fail(capped(path) + ": not uploaded, and the file there was left as it is; the server refused to "
                                   "replace it: " + why);
    }
    Status second = steps.move(temp, path);
    if (!second) {
        Status back = steps.move_back(aside, path);
        if (back) {
            (void)steps.discard(temp);
            return fail(capped(path) + ": the original was kept; the new file could not take its place: " +
                        second.error());
        }
        // A rename whose answer was lost may have put the new file in place after all.
        if (steps.probe(temp) != TargetKind::absent || steps.probe(path) != TargetKind::file) {
            (void)steps.discard(temp);
            return fail(capped(path) + ": the original is now " + aside + ": renaming the new file into its place failed (" +
                        second.error() + "), and so did moving the original back (" + back.error() + ")");
        }
    }
    if (Status removed = steps.discard(aside); !removed)
        note_ = capped(path) + ": replaced; the original is still at " + aside + ": " + removed.error();
    return {};
}

}  // namespace tarrow
