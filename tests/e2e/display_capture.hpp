#pragma once
// The display fixture's X server's own picture of the whole screen, saved as a PNG.
// WebDriver's screenshot command gives no answer while an SFTP session is open in the
// page, so a suite pictures connected states this way.
#include <filesystem>

namespace tarrow::e2e {

bool capture_display(const std::filesystem::path& file);

}  // namespace tarrow::e2e
