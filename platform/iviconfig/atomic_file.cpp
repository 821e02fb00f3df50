/*
 * Reads a configuration file whole under a size cap, and replaces a file through a temporary file
 * and rename, using raw POSIX calls. The anonymous descriptor guard closes on every exit path,
 * including the StoreError throws. ReadFailed and WriteFailed turn the reason text into those
 * errors with the read or write error code. Reason reads errno, so it must be called straight
 * after the failing call.
 */
#include "platform/iviconfig/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "platform/iviconfig/store_error.h"

namespace norvanesa::iviconfig {

namespace {

// Closes a descriptor on scope exit.
class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int Get() const { return fd_; }
    // Gives up ownership so the caller can close the descriptor itself and check the result of
    // close, as WriteFileAtomically does.
    int Release() {
        int fd = fd_;
        fd_ = -1;
        return fd;
    }

private:
    int fd_;
};

std::string Reason() {
    return std::strerror(errno);
}

[[noreturn]] void ReadFailed(const std::filesystem::path& path, const std::string& why) {
    throw StoreError(kErrDeserializeFailed, "Cannot read " + path.string() + ": " + why + ".");
}

[[noreturn]] void WriteFailed(const std::filesystem::path& path, const std::string& why) {
    throw StoreError(kErrSerializeFailed, "Cannot write " + path.string() + ": " + why + ".");
}

}  // namespace

std::optional<std::string> ReadWholeFile(const std::filesystem::path& path, std::size_t maxSize) {
    int raw;
    do {
        raw = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    } while (raw < 0 && errno == EINTR);
    if (raw < 0) {
        if (errno == ENOENT)
            return std::nullopt;
        ReadFailed(path, Reason());
    }
    Fd fd(raw);
    struct stat info {};
    // fstat runs on the open descriptor, so the type and size checks apply to the very file being
    // read.
    if (::fstat(fd.Get(), &info) != 0)
        ReadFailed(path, Reason());
    if (!S_ISREG(info.st_mode))
        ReadFailed(path, "it is not a regular file");
    if (static_cast<std::uint64_t>(info.st_size) > maxSize)
        ReadFailed(path, "it is " + std::to_string(info.st_size) + " bytes long, more than the " +
                             std::to_string(maxSize) + " bytes a configuration store may have");
    std::string contents;
    contents.resize(static_cast<std::size_t>(info.st_size));
    std::size_t done = 0;
    // The file may grow between fstat and read; read at most maxSize + 1 bytes to notice.
    for (;;) {
        // Example with maxSize 100 and a 100-byte file: after 100 bytes done equals the size, 100
        // is not over the cap, and the buffer grows to 101. read then returns 0 and the loop ends.
        // Had the file grown, byte 101 would be read and the next pass would throw.
        if (done == contents.size()) {
            if (contents.size() > maxSize)
                ReadFailed(path,
                           "it grew past " + std::to_string(maxSize) + " bytes while being read");
            contents.resize(contents.size() + 4096 > maxSize + 1 ? maxSize + 1
                                                                 : contents.size() + 4096);
        }
        ssize_t n = ::read(fd.Get(), contents.data() + done, contents.size() - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            ReadFailed(path, Reason());
        }
        if (n == 0)
            break;
        done += static_cast<std::size_t>(n);
    }
    // Trims the byte or bytes reserved for growth that stayed unread.
    contents.resize(done);
    return contents;
}

void WriteFileAtomically(const std::filesystem::path& path, std::string_view contents) {
    std::filesystem::path folder = path.parent_path();
    if (folder.empty())
        folder = ".";
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec)
        WriteFailed(path, "cannot create the folder " + folder.string() + ": " + ec.message());

    // A new file gets 0644; an existing one keeps its permission bits, with the file type bits
    // masked off.
    mode_t mode = 0644;
    struct stat old {};
    if (::stat(path.c_str(), &old) == 0)
        mode = old.st_mode & 07777;

    // The dot-prefixed temporary file sits in the target folder, so rename stays within one file
    // system; mkostemp fills in the XXXXXX with a unique suffix.
    std::string pattern = (folder / ("." + path.filename().string() + ".XXXXXX")).string();
    int raw = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (raw < 0)
        WriteFailed(path, "cannot create a temporary file in " + folder.string() + ": " + Reason());
    Fd fd(raw);
    const std::string temp = pattern;
    auto fail = [&](const std::string& why) {
        ::unlink(temp.c_str());
        WriteFailed(path, why);
    };

    std::size_t done = 0;
    // write may store fewer bytes than asked, so the loop continues from where it stopped until
    // every byte is written.
    while (done < contents.size()) {
        ssize_t n = ::write(fd.Get(), contents.data() + done, contents.size() - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            fail(Reason());
        }
        done += static_cast<std::size_t>(n);
    }
    if (::fchmod(fd.Get(), mode) != 0)
        fail(Reason());
    if (::fsync(fd.Get()) != 0)
        fail(Reason());
    // Closing here, before the rename, lets a write error reported only by close stop the
    // replacement; the guard is left holding -1.
    if (::close(fd.Release()) != 0)
        fail(Reason());
    if (::rename(temp.c_str(), path.c_str()) != 0)
        fail(Reason());

    // Make the rename itself durable.
    int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // Failing to open or sync the folder is not reported, because the new file is already in place
    // by then.
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
}

}  // namespace norvanesa::iviconfig
