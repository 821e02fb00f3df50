/*
 * Loads a configuration store from its file and saves it back. Load records the path and text it
 * read as the synced state; SaveLocked compares that text with the file on disk to choose between
 * writing store_ as is and first merging another program's changes into it. Save and Edit take the
 * file lock before calling SaveLocked, and a failed Load leaves loadFailure_ set, which makes Save
 * refuse.
 */
#include "platform/iviconfig/store_document.h"

#include "platform/iviconfig/atomic_file.h"
#include "platform/iviconfig/file_lock.h"
#include "platform/iviconfig/store_location.h"
#include "platform/iviconfig/store_merge.h"
#include "platform/iviconfig/store_xml_reader.h"
#include "platform/iviconfig/store_xml_writer.h"

namespace norvanesa::iviconfig {

void StoreDocument::Load(const std::filesystem::path& path, bool missingIsEmpty) {
    if (loaded_)
        throw StoreError(kErrAlreadyDeserialized,
                         "The store was already loaded from " + actualLocation_.string() +
                             "; create a new store object to load another file.");
    // Members are assigned only after reading and parsing succeed, so a throw leaves the document
    // unloaded and Load can be tried again.
    try {
        std::optional<std::string> text = ReadWholeFile(path, kMaxStoreFileSize);
        ParsedStore parsed;
        if (text) {
            parsed = ParseStoreXml(*text, path.string());
        } else if (!missingIsEmpty) {
            throw StoreError(kErrDeserializeFailed,
                             "The configuration store " + path.string() + " does not exist.");
        }
        store_ = std::move(parsed.store);
        loadProblems_ = std::move(parsed.problems);
        // A missing file read with missingIsEmpty syncs to the empty text, so if another program
        // creates the file meanwhile, a later save to it merges instead of overwriting.
        syncedText_ = text.value_or(std::string());
        syncedPath_ = path;
        actualLocation_ = path;
        loaded_ = true;
        loadFailure_.reset();
    } catch (const StoreError& error) {
        loadFailure_ = error.what();
        throw;
    }
}

void StoreDocument::Save(const std::filesystem::path& path) {
    if (loadFailure_)
        throw StoreError(kErrSerializeFailed,
                         "The store was not saved to " + path.string() +
                             " because loading it failed (" + *loadFailure_ +
                             "); saving would replace the file's entries with an incomplete "
                             "store. Repair the file and load it again.");
    FileLock lock(FileLock::LockPathFor(path));
    SaveLocked(path);
}

void StoreDocument::SaveLocked(const std::filesystem::path& path) {
    // Format first: a text that cannot be written must fail before anything is read or merged.
    std::string text = FormatStoreXml(store_);
    // syncedPath_ is empty until a load or save, and SameFile is false for an empty path, so a
    // store never synced to a file is written as is.
    if (SameFile(path, syncedPath_)) {
        std::optional<std::string> onDisk = ReadWholeFile(path, kMaxStoreFileSize);
        if (onDisk && *onDisk != syncedText_) {
            ParsedStore theirs;
            try {
                theirs = ParseStoreXml(*onDisk, path.string());
            } catch (const StoreError& error) {
                throw StoreError(kErrSerializeFailed,
                                 "The store was not saved: another program changed " +
                                     path.string() +
                                     " since it was loaded, and the file no "
                                     "longer reads as a store (" +
                                     error.what() + ").");
            }
            ParsedStore base;
            // An empty synced text means the file was missing at load, so the base is an empty
            // store and every entry now on disk counts as the other program's addition.
            if (!syncedText_.empty())
                base = ParseStoreXml(syncedText_, path.string());
            // MergeStores changes store_ itself, so after this save the document holds the merged
            // entries, and the text is formatted again from them.
            MergeStores(store_, base.store, theirs.store);
            text = FormatStoreXml(store_);
        }
    }
    WriteFileAtomically(path, text);
    syncedPath_ = path;
    syncedText_ = std::move(text);
}

std::vector<std::string> StoreDocument::Edit(const std::filesystem::path& path,
                                             bool createIfMissing,
                                             const std::function<void(ConfigStore&)>& edit) {
    std::error_code ec;
    if (!createIfMissing && !std::filesystem::exists(path, ec))
        throw StoreError(kErrDeserializeFailed,
                         "The configuration store " + path.string() + " does not exist.");
    FileLock lock(FileLock::LockPathFor(path));
    StoreDocument document;
    document.Load(path, createIfMissing);
    edit(document.store_);
    // SaveLocked is called instead of Save because the lock taken above is still held.
    document.SaveLocked(path);
    return document.store_.Problems();
}

}  // namespace norvanesa::iviconfig
