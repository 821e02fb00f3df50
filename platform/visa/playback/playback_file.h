// Playback files: a text record of an instrument's exchanges (the command written, the
// reply it gave) that the playback transport answers from and the recorder writes.
// The format is described for people in playback-format.md beside this file.
#pragma once

#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/visa/status.h"

namespace norvanesa::visa {

// The pseudo-command under which serial polls are recorded; its reply is the status byte
// in decimal.
inline constexpr std::string_view kPlaybackStatusByteCommand = "@STB";

// Largest playback file accepted.
inline constexpr std::size_t kMaxPlaybackFileSize = 256u * 1024 * 1024;

struct PlaybackRecord {
    std::string command;               // unescaped, as matched
    std::optional<std::string> reply;  // exact reply bytes (the "<" form adds the line feed)
    int line = 0;                      // line of the command in the file
};

class PlaybackScript {
public:
    // Parses playback text. kErrorFileIo with "line N: ..." for text that is not in the
    // format; `out` is then empty.
    static Status Parse(std::string_view text, PlaybackScript& out);

    // Reads and parses a file; `path` is used as given (see LocalPlaybackPath).
    // kErrorResourceNotFound when the file cannot be opened, kErrorFileIo when it cannot
    // be read or parsed (the path is named in the description).
    static Status Load(const std::string& path, PlaybackScript& out);

    const std::vector<PlaybackRecord>& Records() const { return records_; }

private:
    std::vector<PlaybackRecord> records_;
};

// The key under which a written command is matched: surrounding blanks and the message
// terminator (line feed, with a carriage return before it) removed, ASCII letters in
// upper case.
std::string PlaybackKey(std::string_view command);

// A path from a resource descriptor made usable here: Windows backslashes become slashes.
std::string LocalPlaybackPath(std::string_view path);

// Escapes bytes for a record: printable ASCII stays, backslash becomes "\\", line feed
// "\n", carriage return "\r", tab "\t", every other byte "\xHH"; a blank at either end is
// written as "\x20" so that editors cannot strip it.
std::string EscapePlaybackText(std::string_view bytes);

// Writes a playback file record by record, flushing each, so a recording survives a crash.
class PlaybackWriter {
public:
    // Creates (truncates) the file and writes its heading comment.
    static Status Create(const std::string& path, std::unique_ptr<PlaybackWriter>& out);
    ~PlaybackWriter();

    Status Command(std::string_view bytes);
    Status Reply(std::string_view bytes);
    Status Comment(std::string_view text);

private:
    PlaybackWriter(std::FILE* file, std::string path) : file_(file), path_(std::move(path)) {}
    Status Line(const std::string& line);

    std::FILE* file_;
    std::string path_;
};

}  // namespace norvanesa::visa
