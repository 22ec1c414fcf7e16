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

Status ReplacingUpload::run(UploadSteps& steps, const Reader& reader, const std::string& path,
                            const Progress& progress, const Rewind& rewind) {
    const std::size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    TargetKind kind = name.empty() ? TargetKind::folder : steps.probe(path);
    // Caught before a byte is sent: renaming onto a folder fails only after the whole
    // file, and moving the folder aside would be worse.
    if (kind == TargetKind::folder) return fail(capped(path) + ": is a folder; nothing was uploaded");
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
            steps.discard(temp);
            return fail(kCancelled);
        case SendEnd::failed:
            steps.discard(temp);
            return fail(std::move(sent.error));
        case SendEnd::done:
            break;
    }

    Status placed = put_in_place(steps, kind, temp, folder, name, path);
    if (placed) return {};
    steps.discard(temp);
    const std::string& why = placed.error();
    if (kind == TargetKind::file) {
        // Someone else's doing (the folder or the file went meanwhile) is not a refusal.
        if (steps.probe(path) == TargetKind::absent)
            return fail(capped(path) + ": not uploaded; the file to replace is gone: " + why);
        return fail(not_sent(kind, path) + "the server refused to replace it: " + why);
    }
    std::string refusal = "the server refused to rename the temporary file: " + why;
    if (kind == TargetKind::unknown) return fail(not_sent(kind, path) + refusal);
    // A new file still arrives where renaming is refused: sent again under its own name.
    if (!rewind) return fail(capped(path) + ": " + refusal);
    direct_folders_[folder] = refusal;
    TRY_VOID(rewind());
    return direct(steps, kind, reader, path, progress, refusal);
}

Status ReplacingUpload::direct(UploadSteps& steps, TargetKind kind, const Reader& reader, const std::string& path,
                               const Progress& progress, const std::string& refusal) {
    // What was absent when the job began may have come since: only what is absent now
    // may be written over.
    if (kind == TargetKind::absent) kind = steps.probe_afresh(path);
    if (kind != TargetKind::absent) return fail(not_sent(kind, path) + refusal);
    SendOutcome sent = steps.send(reader, path, progress, nullptr, true);
    switch (sent.end) {
        case SendEnd::done:
            return {};
        case SendEnd::cancelled:
            steps.discard(path);
            return fail(kCancelled);
        case SendEnd::failed:
            // Nothing of the user's was there: a cut file is not left to look complete.
            steps.discard(path);
            break;
        case SendEnd::refused:
            break;
    }
    return fail(std::move(sent.error));
}

Status ReplacingUpload::put_in_place(UploadSteps& steps, TargetKind kind, const std::string& temp,
                                     const std::string& folder, const std::string& name, const std::string& path) {
    Status moved = steps.move(temp, path);
    if (moved || kind != TargetKind::file) return moved;
    // The server will not rename over a file: the original first steps aside under a
    // hidden name, where it survives until the new file has taken its place.
    const std::string aside = folder + temp_name_for(name);
    if (!steps.move(path, aside)) return moved;
    if (Status second = steps.move(temp, path); !second) {
        (void)steps.move(aside, path);
        return second;
    }
    steps.discard(aside);
    return {};
}

}  // namespace tarrow
