// Reading a file whole and replacing a file atomically.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace norvanesa::iviconfig {

// The bytes of `path`, or nothing when the file does not exist. Throws StoreError
// (DESERIALIZE_FAILED) when it exists but cannot be read, is not a regular file, or is
// larger than `maxSize` (checked before reading, so a huge file is never loaded).
std::optional<std::string> ReadWholeFile(const std::filesystem::path& path, std::size_t maxSize);

// Replaces `path` by `contents` so that readers see either the old file or the new one,
// never a mixture: the text goes to a temporary file in the same folder, is flushed to the
// disk, takes the old file's permissions (0644 for a new file) and is renamed over the old
// one; the folder is flushed last. Missing folders are created. On failure the old file is
// untouched, the temporary file removed, and StoreError (SERIALIZE_FAILED) thrown.
//
// Does not lock: callers that may race hold a FileLock.
void WriteFileAtomically(const std::filesystem::path& path, std::string_view contents);

}  // namespace norvanesa::iviconfig
