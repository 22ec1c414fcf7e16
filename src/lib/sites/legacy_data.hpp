#pragma once
// Copies the site list and the known-hosts file over from the earlier release's data
// folder (the sibling of ours) when ours lacks them. Never fails: start-up goes on.
#include <filesystem>

#include "lib/shell_port.hpp"

namespace tarrow {

// The application identifier of the earlier release, which names its data folder.
inline constexpr const char* kEarlierAppIdentifier = "dev.vessa.vessaftp";

void migrate_legacy_data(const ShellPort& shell);

// The same, given our data folder directly.
void migrate_legacy_data(const std::filesystem::path& app_data_dir);

}  // namespace tarrow
