#include "durable_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "os_error.hpp"
#include "sync_file.hpp"
#include "unique_fd.hpp"

namespace tarrow {

Result<WholeFile> read_whole_file(const std::filesystem::path& path, std::size_t limit, std::string_view too_large) {
    WholeFile out;
    UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!file) {
        if (errno != ENOENT) return fail(os_error_text(errno));
        out.missing = true;
        return out;
    }
    struct stat st{};
    if (::fstat(file.get(), &st) == 0) {
        out.mode = st.st_mode & 07777;
        // Refused before reading: a damaged or foreign file of any size must not take
        // the application down.
        if (S_ISREG(st.st_mode) && static_cast<std::uint64_t>(st.st_size) > limit) return fail(std::string(too_large));
    }
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(file.get(), buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(os_error_text(errno));
        }
        if (n == 0) return out;
        out.text.append(buf, static_cast<std::size_t>(n));
        if (out.text.size() > limit) return fail(std::string(too_large));
    }
}

Status replace_file_durably(const std::filesystem::path& path, const std::filesystem::path& temp,
                            std::string_view text, std::optional<unsigned> mode) {
    {
        UniqueFd file(::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
        if (!file) return fail(os_error_text(errno));
        if (mode && ::fchmod(file.get(), *mode) < 0) return fail(os_error_text(errno));
        if (int err = write_all(file.get(), text)) return fail(os_error_text(err));
        // On disk before the rename, so a crash leaves the old file or the new one.
        if (int err = sync_file(file.get())) return fail(os_error_text(err));
        if (::close(file.release()) != 0) return fail(os_error_text(errno));
    }
    if (::rename(temp.c_str(), path.c_str()) != 0) return fail(os_error_text(errno));
    // And the rename itself made durable; a folder that cannot be synced changes nothing.
    std::filesystem::path dir = path.parent_path().empty() ? "." : path.parent_path();
    UniqueFd folder(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder) (void)sync_file(folder.get());
    return {};
}

}  // namespace tarrow
