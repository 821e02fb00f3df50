/*
 * Keeps the registry as one file on disk and hands callers a parsed RegistryTree of it.
 * ReadRegistry loads through a process-wide cache, which is reused while the file's device, inode,
 * size and modification time stay the same. UpdateRegistry takes an exclusive flock on a lock file
 * beside the registry, loads the current tree and lets the caller change a copy. If the copy
 * changed, it is written out through a temporary file and a rename, and the cache takes it with
 * the new stamp. Readers take no file lock; they rely on the rename putting a complete file in
 * place.
 */
#include "platform/com/registry_store.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <new>
#include <system_error>
#include <utility>

#include "platform/com/registry_file.h"

namespace norvanesa::com {
namespace {

// What identifies one version of the file: every write renames a new file into place,
// so the inode changes with each write, and size and modification time catch edits in
// place.
struct FileStamp {
    // `exists` false stands for a missing file. Since all other fields are then zero, two
    // missing-file stamps compare equal, which lets the cache keep serving an empty tree while the
    // file stays absent.
    bool exists = false;
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    long long mtimeSeconds = 0;
    long mtimeNanoseconds = 0;

    static FileStamp Of(const struct stat& st) {
        return {true, st.st_dev, st.st_ino, st.st_size, st.st_mtim.tv_sec, st.st_mtim.tv_nsec};
    }
    friend bool operator==(const FileStamp&, const FileStamp&) = default;
};

// The last contents read or written, with the path and stamp they belong to.
struct Cache {
    // Guards the three fields below. Load holds it for the whole read and parse, so concurrent
    // loads in one process run one after another.
    std::mutex mutex;
    std::string path;
    FileStamp stamp;
    // Shared and const, so callers keep their snapshot after the cache moves on to a newer tree.
    std::shared_ptr<const RegistryTree> tree;
};

// Kept for the life of the process (never destroyed), so modules that use the registry
// from their own static destructors still find it.
Cache& TheCache() {
    static Cache* cache = new Cache;
    return *cache;
}

// Set only while UpdateRegistry runs the caller's function on this thread.
thread_local bool t_inTransaction = false;

std::string ErrnoText(int error) {
    return std::generic_category().message(error);
}

// Permission errors become ERROR_ACCESS_DENIED; anything else becomes ERROR_CANTREAD.
LSTATUS ReadFailureCode(int error) {
    return error == EACCES || error == EPERM ? ERROR_ACCESS_DENIED : ERROR_CANTREAD;
}

// EROFS also counts as denied, so a read-only filesystem reports the same code as a permission
// problem.
LSTATUS WriteFailureCode(int error) {
    return error == EACCES || error == EPERM || error == EROFS ? ERROR_ACCESS_DENIED
                                                               : ERROR_CANTWRITE;
}

class FileDescriptor {
public:
    explicit FileDescriptor(int fd = -1) : fd_(fd) {}
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    // The destructor ignores the result of close; use Close when that result matters. Close sets
    // fd_ to -1 so the destructor does not close again.
    ~FileDescriptor() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    int Get() const { return fd_; }
    // Closes now, reporting the result (a delayed write error shows up here).
    int Close() { return ::close(std::exchange(fd_, -1)); }

private:
    int fd_;
};

// For example, "registry.reg" gives "." and "/etc/x/registry.reg" gives "/etc/x". That folder
// holds the temporary file and is flushed after the rename.
std::string FolderOf(const std::string& path) {
    std::filesystem::path parent = std::filesystem::path(path).parent_path();
    return parent.empty() ? std::string(".") : parent.string();
}

// Reads the whole file and the stamp of what was read. A missing file reads as empty
// with a stamp that says so.
RegistryStatus ReadFile(const std::string& path, std::string* text, FileStamp* stamp) {
    text->clear();
    *stamp = FileStamp();
    FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.Get() < 0) {
        // On ENOENT the caller gets empty text and the all-default stamp, which parses as an empty
        // registry.
        if (errno == ENOENT)
            return RegistryStatus::Success();
        int error = errno;
        return RegistryStatus::Failure(
            ReadFailureCode(error), "cannot open registry file " + path + ": " + ErrnoText(error));
    }
    struct stat st;
    if (::fstat(fd.Get(), &st) != 0) {
        int error = errno;
        return RegistryStatus::Failure(
            ERROR_CANTREAD, "cannot read registry file " + path + ": " + ErrnoText(error));
    }
    // Refuses directories and devices before any read.
    if (!S_ISREG(st.st_mode))
        return RegistryStatus::Failure(ERROR_BADDB,
                                       "registry file " + path + " is not a regular file");
    // The size is checked twice: from fstat before reading, and again as data arrives, because the
    // file may grow between the two.
    if (static_cast<std::size_t>(st.st_size) > kMaxRegistryFileSize)
        return RegistryStatus::Failure(ERROR_BADDB,
                                       "registry file " + path + " is larger than the limit of " +
                                           std::to_string(kMaxRegistryFileSize) + " bytes");
    text->reserve(static_cast<std::size_t>(st.st_size));
    char buffer[16384];
    while (true) {
        ssize_t n = ::read(fd.Get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            int error = errno;
            return RegistryStatus::Failure(
                ERROR_CANTREAD, "cannot read registry file " + path + ": " + ErrnoText(error));
        }
        if (n == 0)
            break;
        text->append(buffer, static_cast<std::size_t>(n));
        if (text->size() > kMaxRegistryFileSize)
            return RegistryStatus::Failure(
                ERROR_BADDB, "registry file " + path + " grew past the size limit while read");
    }
    *stamp = FileStamp::Of(st);
    return RegistryStatus::Success();
}

// The current contents of the file at `path`, from the cache when its stamp still
// matches.
RegistryStatus Load(const std::string& path, std::shared_ptr<const RegistryTree>* tree) {
    Cache& cache = TheCache();
    std::lock_guard lock(cache.mutex);
    FileStamp current;
    struct stat st;
    // A failed stat leaves `current` as the missing-file stamp. It then matches the cache only if
    // the file was also missing when last read.
    if (::stat(path.c_str(), &st) == 0)
        current = FileStamp::Of(st);
    // The path is compared too, because it comes from the environment and may change between
    // calls.
    if (cache.tree && cache.path == path && cache.stamp == current) {
        *tree = cache.tree;
        return RegistryStatus::Success();
    }
    std::string text;
    FileStamp stamp;
    RegistryStatus status = ReadFile(path, &text, &stamp);
    if (!status.Ok())
        return status;
    auto parsed = std::make_shared<RegistryTree>();
    RegistryFileError error;
    if (!ParseRegistryFile(text, parsed.get(), &error)) {
        return RegistryStatus::Failure(ERROR_BADDB, "malformed registry file " + path + ", line " +
                                                        std::to_string(error.line) + ", column " +
                                                        std::to_string(error.column) + ": " +
                                                        error.message);
    }
    // The cache is replaced only after a successful parse, so a malformed file is read and parsed
    // again on every call.
    cache.path = path;
    cache.stamp = stamp;
    cache.tree = parsed;
    *tree = std::move(parsed);
    return RegistryStatus::Success();
}

// Holds the registry's advisory write lock for as long as it lives.
class WriteLock {
public:
    RegistryStatus Acquire(const std::string& path) {
        const std::string lockPath = path + ".lock";
        // The lock is on a separate file because the registry file is replaced by rename on each
        // write; a flock on it would stay with the old inode.
        int fd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        // When the lock file cannot be created or opened for writing, an existing one opened
        // read-only can still take the flock.
        if (fd < 0 && (errno == EACCES || errno == EROFS))
            fd = ::open(lockPath.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            int error = errno;
            return RegistryStatus::Failure(
                WriteFailureCode(error),
                "cannot open the lock file " + lockPath + ": " + ErrnoText(error));
        }
        // The descriptor is owned before flock, so it is closed on every path out, including a
        // failed lock.
        fd_ = std::make_unique<FileDescriptor>(fd);
        // Blocks until no other holder remains; EINTR restarts the wait.
        while (::flock(fd, LOCK_EX) != 0) {
            if (errno != EINTR) {
                int error = errno;
                return RegistryStatus::Failure(ERROR_CANTWRITE,
                                               "cannot lock " + lockPath + ": " + ErrnoText(error));
            }
        }
        return RegistryStatus::Success();
    }

private:
    std::unique_ptr<FileDescriptor> fd_;  // closing it releases the lock
};

RegistryStatus WriteFailure(const std::string& what, const std::string& path, int error) {
    return RegistryStatus::Failure(WriteFailureCode(error),
                                   "cannot " + what + " " + path + ": " + ErrnoText(error));
}

bool WriteAll(int fd, std::string_view data) {
    while (!data.empty()) {
        ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// Replaces the file at `path` by the text of `tree`: a temporary file in the same folder,
// flushed, renamed into place, then the folder flushed so the rename is durable.
RegistryStatus Write(const std::string& path, const RegistryTree& tree, FileStamp* stamp) {
    const std::string folder = FolderOf(path);
    const std::string text = FormatRegistryFile(tree);
    if (text.size() > kMaxRegistryFileSize)
        return RegistryStatus::Failure(
            ERROR_CANTWRITE, "registry file " + path + " would grow past the size limit of " +
                                 std::to_string(kMaxRegistryFileSize) + " bytes");
    mode_t mode = 0644;
    struct stat st;
    // An existing file keeps its permission bits across the rewrite; a new one gets 0644.
    if (::stat(path.c_str(), &st) == 0)
        mode = st.st_mode & 07777;

    // Keeping the temporary file in the same folder makes the rename replace the file within one
    // filesystem. mkostemp fills in the XXXXXX of `temp` in place.
    std::string temp = folder + "/." + std::filesystem::path(path).filename().string() + ".XXXXXX";
    FileDescriptor fd(::mkostemp(temp.data(), O_CLOEXEC));
    if (fd.Get() < 0)
        return WriteFailure("create a temporary file beside", path, errno);
    // errno is saved before unlink can change it. The temporary file is removed on each failure up
    // to and including the rename.
    auto fail = [&](const char* what) {
        int error = errno;
        ::unlink(temp.c_str());
        return WriteFailure(what, temp, error);
    };
    if (!WriteAll(fd.Get(), text))
        return fail("write");
    if (::fchmod(fd.Get(), mode) != 0)
        return fail("set the permissions of");
    // Flushed before the rename, so the name never points at a file whose contents are not yet on
    // disk.
    if (::fsync(fd.Get()) != 0)
        return fail("flush");
    if (fd.Close() != 0)
        return fail("close");
    if (::rename(temp.c_str(), path.c_str()) != 0)
        return fail("rename");
    // Past this point the new file is already in place, so a failure to flush the folder or to
    // stat is reported after the content has been replaced.
    FileDescriptor dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.Get() < 0 || ::fsync(dir.Get()) != 0)
        return WriteFailure("flush the folder", folder, errno);
    // Still under the write lock, so the file is the one just renamed into place.
    if (::stat(path.c_str(), &st) != 0)
        return WriteFailure("check", path, errno);
    *stamp = FileStamp::Of(st);
    return RegistryStatus::Success();
}

}  // namespace

std::string RegistryFilePath() {
    // An unset or empty variable falls back to the default path.
    const char* value = std::getenv(kRegistryPathVariable);
    return value != nullptr && *value != '\0' ? std::string(value)
                                              : std::string(kDefaultRegistryPath);
}

RegistryStatus ReadRegistry(std::shared_ptr<const RegistryTree>* tree) {
    try {
        return Load(RegistryFilePath(), tree);
    } catch (const std::bad_alloc&) {
        return RegistryStatus::Failure(ERROR_OUTOFMEMORY, "out of memory reading the registry");
    }
}

RegistryStatus UpdateRegistry(const std::function<RegistryStatus(RegistryTree&)>& mutate) {
    // A nested call from inside `mutate` would open the lock file again and wait on the flock held
    // by the outer call, since flock locks belong to each open file description. It fails with
    // ERROR_BUSY instead.
    if (t_inTransaction)
        return RegistryStatus::Failure(ERROR_BUSY,
                                       "a registry transaction is already running on this thread");
    try {
        const std::string path = RegistryFilePath();
        std::error_code ec;
        // The folder is created before locking because the lock file lives beside the registry
        // file.
        std::filesystem::create_directories(FolderOf(path), ec);
        if (ec)
            return RegistryStatus::Failure(
                WriteFailureCode(ec.value()),
                "cannot create the folder of the registry file " + path + ": " + ec.message());
        WriteLock lock;
        RegistryStatus status = lock.Acquire(path);
        if (!status.Ok())
            return status;
        std::shared_ptr<const RegistryTree> current;
        // Loaded under the lock, so no other writer using this lock can change the file before
        // this transaction writes.
        status = Load(path, &current);
        if (!status.Ok())
            return status;

        // `mutate` works on a copy, so a failing or throwing call leaves the cached tree
        // unchanged.
        RegistryTree changed = *current;
        t_inTransaction = true;
        try {
            status = mutate(changed);
        } catch (const std::bad_alloc&) {
            status = RegistryStatus::Failure(ERROR_OUTOFMEMORY, "out of memory");
        } catch (const std::exception& e) {
            status = RegistryStatus::Failure(ERROR_INVALID_FUNCTION, e.what());
        } catch (...) {
            status = RegistryStatus::Failure(ERROR_INVALID_FUNCTION,
                                             "registry transaction failed with an exception");
        }
        t_inTransaction = false;
        // Nothing is written when `mutate` fails or leaves the tree equal to what was loaded; in
        // both cases its own status is returned.
        if (!status.Ok() || changed == *current)
            return status;

        FileStamp stamp;
        status = Write(path, changed, &stamp);
        if (!status.Ok())
            return status;
        // The cache takes the new tree with the stamp of the file just written, so the next Load
        // need not read it back. The write lock is still held here and is released when `lock`
        // goes out of scope.
        Cache& cache = TheCache();
        std::lock_guard cacheLock(cache.mutex);
        cache.path = path;
        cache.stamp = stamp;
        cache.tree = std::make_shared<const RegistryTree>(std::move(changed));
        return status;
    } catch (const std::bad_alloc&) {
        // Cleared again so that an allocation failure anywhere in the body cannot leave the flag
        // set and block later calls on this thread.
        t_inTransaction = false;
        return RegistryStatus::Failure(ERROR_OUTOFMEMORY, "out of memory writing the registry");
    }
}

}  // namespace norvanesa::com
