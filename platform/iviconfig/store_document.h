// StoreDocument: a configuration store together with the file it is loaded from and saved
// to, and the rules that keep that file whole when several programs use it.
//
// Rules:
// - Loading reads the whole file into a new store and takes it only when every part of it
//   was read; a file that does not parse leaves the document empty and marked as failed.
// - A document whose last load failed refuses to save: a store built on a failed load
//   would replace the file's entries with an incomplete set.
// - Saving is atomic (temporary file, flush, rename) and done under the file's lock.
// - Saving back to the file the document was loaded from (or last saved to) merges: when
//   another program has saved that file since, the entries this document changed are
//   applied to the file's current contents (MergeStores), so concurrent changes to
//   different entries are all kept. Saving to any other file writes the store as it is.
// - Edit() runs a read-change-write under the lock in one go, for tools that change one
//   thing at a time.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/iviconfig/config_store.h"

namespace norvanesa::iviconfig {

class StoreDocument {
public:
    StoreDocument() = default;

    ConfigStore& Store() noexcept { return store_; }
    const ConfigStore& Store() const noexcept { return store_; }

    // Loads the store from `path`.
    //
    // `missingIsEmpty`: a file that does not exist gives an empty store (used for the master
    // store, which exists only once something was saved); otherwise it is an error.
    //
    // Throws StoreError: ALREADY_DESERIALIZED when this document already holds a loaded
    // store; DESERIALIZE_FAILED (with file and line) when the file cannot be read or parsed.
    // On failure the store stays empty and the document refuses to save.
    void Load(const std::filesystem::path& path, bool missingIsEmpty);

    // Saves the store to `path` under the rules above. Throws StoreError
    // (SERIALIZE_FAILED) when the last load failed, the file cannot be written or locked,
    // the file on disk was changed by someone else into something that does not parse, or
    // a text cannot be written.
    void Save(const std::filesystem::path& path);

    // The file the store was last loaded from; empty before a successful load.
    const std::filesystem::path& ActualLocation() const noexcept { return actualLocation_; }

    // Dangling references found by the last load, each with file and line.
    const std::vector<std::string>& LoadProblems() const noexcept { return loadProblems_; }

    // Under the lock of `path`: loads it (a missing file is an empty store when
    // `createIfMissing`, else an error), calls `edit`, and saves the result unless `edit`
    // throws. Returns the problems of the saved store (Problems()).
    static std::vector<std::string> Edit(const std::filesystem::path& path, bool createIfMissing,
                                         const std::function<void(ConfigStore&)>& edit);

private:
    void SaveLocked(const std::filesystem::path& path);

    ConfigStore store_;
    bool loaded_ = false;
    std::optional<std::string> loadFailure_;
    std::filesystem::path actualLocation_;
    std::vector<std::string> loadProblems_;
    // The file this store is in step with, and that file's text at that moment.
    std::filesystem::path syncedPath_;
    std::string syncedText_;
};

}  // namespace norvanesa::iviconfig
