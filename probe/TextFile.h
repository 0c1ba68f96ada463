#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace pellwick {

// The first maxBytes of a small file; nothing when it cannot be opened or read, and then error,
// when given, holds the errno value.
std::optional<std::string> readSmallFile(
    const std::string& path, std::size_t maxBytes = 64 * 1024, int* error = nullptr);

// Replaces the file at path in one step (a temporary file in the same folder, then rename), so a
// reader sees either the old text or the new, never half of it. A file that already exists keeps
// its permissions; a new one gets newMode. Returns an empty string, or why it failed.
std::string writeFileAtomically(const std::string& path, std::string_view content, mode_t newMode = 0644);

// The folder part of a path ("." when it has none) and a path joined onto a folder.
std::string folderOf(const std::string& path);
std::string joinPath(const std::string& folder, const std::string& name);

} // namespace pellwick
