/*
 * Folder steps that work from an open descriptor and not from a path, so a rename further up does
 * not redirect them. One lists the names in the folder, the other climbs to its parent and
 * confirms it is the expected one.
 */
#include "lib/local/folder_steps.hpp"

#include <dirent.h>
#include <fcntl.h>

#include <cerrno>
#include <memory>

#include "remote/os_error.hpp"

namespace tarrow {

namespace {

struct DirCloser {
    void operator()(DIR* dir) const { ::closedir(dir); }
};

}  // namespace

// Opening "." anew, unlike dup, also gives the stream its own read position, so the listing starts
// at the first entry whatever was read through `fd`.
Result<std::vector<std::string>> folder_names(int fd) {
    // A second descriptor for the stream: closing the stream must not close `fd`.
    int own = ::openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (own < 0) return fail(os_error_text(errno));
    std::unique_ptr<DIR, DirCloser> dir(::fdopendir(own));
    // A failed fdopendir leaves the descriptor with us. errno is saved first because close may
    // overwrite it.
    if (!dir) {
        int err = errno;
        ::close(own);
        return fail(os_error_text(err));
    }
    std::vector<std::string> names;
    for (;;) {
        // readdir returns null both at the end and on failure; clearing errno before each call
        // lets the check after the loop tell them apart.
        errno = 0;
        const dirent* entry = ::readdir(dir.get());
        if (!entry) break;
        std::string_view name = entry->d_name;
        if (name != "." && name != "..") names.emplace_back(name);
    }
    if (errno != 0) return fail(os_error_text(errno));
    return names;
}

// `above` is the parent's earlier stat. Device and inode together identify a folder, so a
// differing pair means that ".." now leads elsewhere.
Result<UniqueFd> open_folder_above(int fd, const struct stat& above) {
    int up = ::openat(fd, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (up < 0) return fail(os_error_text(errno));
    // Owned before the checks, so the descriptor is closed on each failing return below.
    UniqueFd held(up);
    struct stat st{};
    if (::fstat(up, &st) != 0) return fail(os_error_text(errno));
    if (st.st_dev != above.st_dev || st.st_ino != above.st_ino)
        return fail("the folder was moved while it was being walked");
    return held;
}

}  // namespace tarrow
