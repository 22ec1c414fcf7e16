// Runs what the local_list command does for a big local folder (100,000 entries by
// default): list, sort and write the reply text the page receives (and, for scale, the
// same through a value tree, as the command did before);
// compares the time with `ls -l --time-style=+%s >/dev/null` on the same folder.
// Usage: bench_local_list [entries] [folder]  (a temporary folder is made and removed
// when no folder is given).
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "lib/commands/listing_json.hpp"
#include "lib/local/local_files.hpp"

namespace {

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

template <class F>
double best_of(int runs, F f) {
    double best = 1e9;
    for (int i = 0; i < runs; ++i) {
        auto start = std::chrono::steady_clock::now();
        f();
        best = std::min(best, seconds_since(start));
    }
    return best;
}

}  // namespace

int main(int argc, char** argv) {
    long count = argc > 1 ? std::atol(argv[1]) : 100000;
    std::filesystem::path folder;
    bool made = false;
    if (argc > 2) {
        folder = argv[2];
    } else {
        std::string pattern = (std::filesystem::temp_directory_path() / "tarrow-bench-XXXXXX").string();
        folder = mkdtemp(pattern.data());
        made = true;
        for (long i = 0; i < count; ++i) {
            // Mixed case and digits so the sort has real work to do.
            std::string name = (i % 3 == 0 ? "File_" : i % 3 == 1 ? "file-" : "ÄRGER ") + std::to_string((i * 7919) % count);
            int fd = open((folder / name).c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
            if (fd >= 0) close(fd);
        }
    }

    std::size_t entries = 0, bytes = 0;
    auto run = [&](bool tree) {
        auto listing = tarrow::local_list_blocking(folder.string());
        if (!listing) {
            std::fprintf(stderr, "%s\n", listing.error().c_str());
            std::exit(1);
        }
        entries = listing->entries.size();
        bytes = (tree ? tarrow::json_text(tarrow::listing_json(*listing)) : tarrow::listing_json_text(*listing)).size();
    };
    double ours = best_of(3, [&] { run(false); });
    double through_tree = best_of(3, [&] { run(true); });
    std::string ls = "ls -l --time-style=+%s '" + folder.string() + "' >/dev/null";
    double reference = best_of(3, [&] {
        if (std::system(ls.c_str()) != 0) std::fprintf(stderr, "ls failed\n");
    });

    std::printf("entries: %zu, JSON: %zu bytes\n", entries, bytes);
    std::printf("local_list (list, sort, reply text): %.3f s\n", ours);
    std::printf("  the same with the text through a value tree: %.3f s\n", through_tree);
    std::printf("ls -l --time-style=+%%s >/dev/null:  %.3f s\n", reference);
    std::printf("ratio (ours / ls): %.2f\n", ours / reference);
    if (made) std::filesystem::remove_all(folder);
    return 0;
}
