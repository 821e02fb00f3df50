/*
 * Reads and writes playback files, a line-based text format in which "> " lines hold commands and
 * "< " or "<< " lines hold the reply to the command before them, with backslash escapes for other
 * bytes. Load reads the whole file into memory, within kMaxPlaybackFileSize, and hands it to
 * Parse, which unescapes each record into a PlaybackRecord. PlaybackWriter turns raw bytes into
 * the same format through EscapePlaybackText. PlaybackKey normalizes a command for matching and is
 * also used by Parse to reject empty commands.
 */
#include "platform/visa/playback/playback_file.h"

#include <cerrno>
#include <cstring>
#include <fstream>

#include "platform/com/text.h"

namespace norvanesa::visa {

namespace {

Status LineError(int line, const std::string& what) {
    return Status(kErrorFileIo, "line " + std::to_string(line) + ": " + what);
}

int HexValue(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// Each escape yields fewer bytes than its source text, so text.size() is enough to reserve; e.g.
// the seven characters "a\x09b\n" become four bytes.
Status Unescape(std::string_view text, int line, std::string& out) {
    out.clear();
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c != '\\') {
            out.push_back(c);
            continue;
        }
        if (i + 1 >= text.size()) {
            return LineError(line, "a backslash ends the line; write \"\\\\\" for a backslash");
        }
        char e = text[++i];
        switch (e) {
            case '\\':
                out.push_back('\\');
                break;
            case 'n':
                out.push_back('\n');
                break;
            case 'r':
                out.push_back('\r');
                break;
            case 't':
                out.push_back('\t');
                break;
            case 'x': {
                // Each digit is bounds-checked on its own, so "\x4" at the end of the line fails
                // instead of reading past the text; the i += 2 plus the loop's ++i then step past
                // both digits.
                int hi = i + 1 < text.size() ? HexValue(text[i + 1]) : -1;
                int lo = i + 2 < text.size() ? HexValue(text[i + 2]) : -1;
                if (hi < 0 || lo < 0) {
                    return LineError(line, "\"\\x\" must be followed by two hexadecimal digits");
                }
                out.push_back(static_cast<char>(hi * 16 + lo));
                i += 2;
                break;
            }
            default:
                return LineError(line, std::string("unknown escape \"\\") + e +
                                           "\" (use \\\\, \\n, \\r, \\t or \\xHH)");
        }
    }
    return {};
}

std::string_view TrimBlanks(std::string_view s) {
    return com::TrimChars(s, com::kBlanks);
}

// The text after a record marker: one optional blank separates it.
std::string_view AfterMarker(std::string_view line, std::size_t markerLength) {
    // Only one blank is removed, so further blanks are data; this is why EscapePlaybackText writes
    // edge blanks as "\x20".
    std::string_view rest = line.substr(markerLength);
    if (!rest.empty() && rest.front() == ' ') {
        rest.remove_prefix(1);
    }
    return rest;
}

}  // namespace

// Records are built in a local vector and moved into `out` only on success, so any error leaves
// `out` empty.
Status PlaybackScript::Parse(std::string_view text, PlaybackScript& out) {
    out.records_.clear();
    std::vector<PlaybackRecord> records;
    int line = 0;
    std::size_t pos = 0;
    while (pos < text.size()) {
        ++line;
        std::size_t eol = text.find('\n', pos);
        std::string_view raw =
            text.substr(pos, eol == std::string_view::npos ? std::string_view::npos : eol - pos);
        // A last line without a line feed sets pos to the end, which ends the loop.
        pos = eol == std::string_view::npos ? text.size() : eol + 1;
        if (!raw.empty() && raw.back() == '\r') {
            raw.remove_suffix(1);
        }
        std::string_view trimmed = TrimBlanks(raw);
        if (trimmed.empty() || trimmed.front() == '#') {
            continue;
        }
        // raw holds a non-blank character here because trimmed is not empty. Its trailing blanks
        // are kept and become part of the record.
        while (raw.front() == ' ' || raw.front() == '\t') {
            raw.remove_prefix(1);
        }
        std::string value;
        if (raw.front() == '>') {
            Status status = Unescape(AfterMarker(raw, 1), line, value);
            if (!status.ok()) {
                return status;
            }
            // Checking the key rejects commands of only blanks or a terminator too; "> \n"
            // unescapes to a line feed, whose key is empty.
            if (PlaybackKey(value).empty()) {
                return LineError(line, "the command is empty");
            }
            records.push_back(PlaybackRecord{std::move(value), std::nullopt, line});
        } else if (raw.front() == '<') {
            // "<<" keeps the reply as written; "<" appends a line feed, so "< 1.5" stores "1.5\n".
            bool exact = raw.size() >= 2 && raw[1] == '<';
            Status status = Unescape(AfterMarker(raw, exact ? 2 : 1), line, value);
            if (!status.ok()) {
                return status;
            }
            if (records.empty()) {
                return LineError(line, "a reply comes before any command (\"> command\")");
            }
            // A command takes at most one reply; one with none keeps an empty optional.
            if (records.back().reply) {
                return LineError(line, "a second reply for the command on line " +
                                           std::to_string(records.back().line) +
                                           "; repeat the command for each reply");
            }
            if (!exact) {
                value.push_back('\n');
            }
            records.back().reply = std::move(value);
        } else {
            return LineError(line,
                             "expected \"> command\", \"< reply\", \"<< exact reply\" or "
                             "\"# comment\"");
        }
    }
    out.records_ = std::move(records);
    return {};
}

Status PlaybackScript::Load(const std::string& path, PlaybackScript& out) {
    out.records_.clear();
    // Binary mode leaves carriage returns in the text; Parse strips one per line.
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        return Status(kErrorResourceNotFound, "Cannot open the playback file \"" + path +
                                                  "\": " + std::strerror(errno) + ".");
    }
    file.seekg(0, std::ios::end);
    std::streamoff size = file.tellg();
    file.seekg(0, std::ios::beg);
    // tellg yields -1 on failure; the size is checked before the string is allocated.
    if (size < 0 || !file) {
        return Status(kErrorFileIo, "Cannot read the playback file \"" + path + "\".");
    }
    if (static_cast<std::uint64_t>(size) > kMaxPlaybackFileSize) {
        return Status(kErrorFileIo, "The playback file \"" + path + "\" is larger than " +
                                        std::to_string(kMaxPlaybackFileSize) + " bytes.");
    }
    std::string text(static_cast<std::size_t>(size), '\0');
    if (!file.read(text.data(), size)) {
        return Status(kErrorFileIo, "Cannot read the playback file \"" + path + "\".");
    }
    Status status = Parse(text, out);
    if (!status.ok()) {
        return Status(status.code(), "The playback file \"" + path +
                                         "\" is not valid: " + status.description() + ".");
    }
    return {};
}

// One line feed, then one carriage return, is removed, so "*idn?\r\n" gives "*IDN?"; a carriage
// return after the line feed stays. Bytes outside a–z keep their case and value.
std::string PlaybackKey(std::string_view command) {
    if (!command.empty() && command.back() == '\n') {
        command.remove_suffix(1);
    }
    if (!command.empty() && command.back() == '\r') {
        command.remove_suffix(1);
    }
    command = TrimBlanks(command);
    std::string key(command);
    for (char& c : key) {
        if (c >= 'a' && c <= 'z') {
            c = static_cast<char>(c - 'a' + 'A');
        }
    }
    return key;
}

std::string LocalPlaybackPath(std::string_view path) {
    std::string local(path);
    for (char& c : local) {
        if (c == '\\') {
            c = '/';
        }
    }
    return local;
}

std::string EscapePlaybackText(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    static const char kHex[] = "0123456789ABCDEF";
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        auto c = static_cast<unsigned char>(bytes[i]);
        // Only the first and last byte count as edges; a one-byte blank becomes "\x20".
        bool edge = i == 0 || i + 1 == bytes.size();
        if (c == '\\') {
            out += "\\\\";
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c < 0x20 || c >= 0x7F || (c == ' ' && edge)) {
            out += "\\x";
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 15]);
        } else {
            out.push_back(static_cast<char>(c));
        }
    }
    return out;
}

// The writer owns the FILE and closes it in its destructor. If the heading comment fails, `out` is
// still set and the returned Status reports the failure.
Status PlaybackWriter::Create(const std::string& path, std::unique_ptr<PlaybackWriter>& out) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) {
        return Status(kErrorFileAccess, "Cannot create the recording file \"" + path +
                                            "\": " + std::strerror(errno) + ".");
    }
    out.reset(new PlaybackWriter(file, path));
    return out->Comment(
        "norvanesa playback file: \"> command\", then \"< reply\" (a line feed "
        "is added) or \"<< exact reply\"");
}

PlaybackWriter::~PlaybackWriter() {
    std::fclose(file_);
}

Status PlaybackWriter::Line(const std::string& line) {
    if (std::fwrite(line.data(), 1, line.size(), file_) != line.size() ||
        std::fputc('\n', file_) == EOF || std::fflush(file_) != 0) {
        return Status(kErrorFileIo, "Cannot write the recording file \"" + path_ +
                                        "\": " + std::strerror(errno) + ".");
    }
    return {};
}

// The trailing line feed is dropped because PlaybackKey ignores it when matching; a carriage
// return before it is written as "\r".
Status PlaybackWriter::Command(std::string_view bytes) {
    if (!bytes.empty() && bytes.back() == '\n') {
        bytes.remove_suffix(1);
    }
    return Line("> " + EscapePlaybackText(bytes));
}

// The form follows the trailing line feed: "1\n" is written "< 1", whose parse adds the line feed
// back, and "1" is written "<< 1".
Status PlaybackWriter::Reply(std::string_view bytes) {
    if (!bytes.empty() && bytes.back() == '\n') {
        bytes.remove_suffix(1);
        return Line("< " + EscapePlaybackText(bytes));
    }
    return Line("<< " + EscapePlaybackText(bytes));
}

Status PlaybackWriter::Comment(std::string_view text) {
    std::string line = "# ";
    for (char c : text) {
        // Line breaks become blanks so the comment stays one line; otherwise Parse would read the
        // rest as a record and reject it.
        line.push_back(c == '\n' || c == '\r' ? ' ' : c);
    }
    return Line(line);
}

}  // namespace norvanesa::visa
