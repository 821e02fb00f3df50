// FileLock: an exclusive advisory lock between processes (and between threads of one
// process), held on a lock file beside the file it protects.
#pragma once

#include <chrono>
#include <filesystem>

namespace norvanesa::iviconfig {

class FileLock {
public:
    // Takes the lock on `lockPath`, creating the file and its folders when missing. Waits
    // up to `timeout` for another holder to let go.
    //
    // Throws StoreError (SERIALIZE_FAILED) when the lock file cannot be created or the lock
    // is still held by someone else after `timeout`.
    //
    // The lock file is never deleted: removing it while another process waits on it would
    // let two processes hold "the" lock at once.
    explicit FileLock(const std::filesystem::path& lockPath,
                      std::chrono::milliseconds timeout = std::chrono::seconds(30));
    ~FileLock();
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

    // The lock file that guards `file`: the same path with ".lock" appended.
    static std::filesystem::path LockPathFor(const std::filesystem::path& file);

private:
    int fd_ = -1;
};

}  // namespace norvanesa::iviconfig
