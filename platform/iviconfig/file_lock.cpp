/*
 * Holds an exclusive advisory lock on a side file for the FileLock's lifetime. The constructor
 * creates the parent folder and the lock file, then polls a non-blocking flock until it succeeds
 * or the timeout passes. The destructor unlocks and closes the file. LockPathFor derives the lock
 * file by appending ".lock" to the full file name.
 */
#include "platform/iviconfig/file_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "platform/iviconfig/store_error.h"

namespace norvanesa::iviconfig {

FileLock::FileLock(const std::filesystem::path& lockPath, std::chrono::milliseconds timeout) {
    // A lock path without a folder part is opened relative to the working directory, with no
    // folder created.
    if (lockPath.has_parent_path()) {
        std::error_code ec;
        std::filesystem::create_directories(lockPath.parent_path(), ec);
        if (ec)
            throw StoreError(kErrSerializeFailed, "Cannot create the folder " +
                                                      lockPath.parent_path().string() + ": " +
                                                      ec.message() + ".");
    }
    do {
        // open is retried while a signal interrupts it; any other failure throws with the errno
        // text.
        fd_ = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    } while (fd_ < 0 && errno == EINTR);
    if (fd_ < 0)
        throw StoreError(kErrSerializeFailed, "Cannot open the lock file " + lockPath.string() +
                                                  ": " + std::strerror(errno) + ".");
    // flock locks belong to the open file description, so two opens in one process
    // exclude each other as two processes do. Poll so that a stuck holder ends in an
    // error instead of a hang.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    auto pause = std::chrono::milliseconds(1);
    while (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
        // Errors other than "held by someone else" or "interrupted" fail at once, closing the
        // descriptor so it does not leak when the constructor throws.
        if (errno != EWOULDBLOCK && errno != EINTR) {
            int error = errno;
            ::close(fd_);
            throw StoreError(kErrSerializeFailed, "Cannot lock " + lockPath.string() + ": " +
                                                      std::strerror(error) + ".");
        }
        // The deadline is checked only after a failed attempt, so even a zero timeout makes one
        // try.
        if (std::chrono::steady_clock::now() >= deadline) {
            ::close(fd_);
            throw StoreError(kErrSerializeFailed,
                             "The store is locked by another program (lock file " +
                                 lockPath.string() + "); try again when it has finished.");
        }
        std::this_thread::sleep_for(pause);
        // The pause doubles from 1 ms up to a 50 ms cap: 1, 2, 4, 8, 16, 32, 50, 50 and so on.
        pause = std::min(pause * 2, std::chrono::milliseconds(50));
    }
}

FileLock::~FileLock() {
    if (fd_ >= 0) {
        ::flock(fd_, LOCK_UN);
        ::close(fd_);
    }
}

std::filesystem::path FileLock::LockPathFor(const std::filesystem::path& file) {
    // Appending keeps the extension, so "store.xml" gives "store.xml.lock" rather than replacing
    // ".xml".
    std::filesystem::path lock = file;
    lock += ".lock";
    return lock;
}

}  // namespace norvanesa::iviconfig
