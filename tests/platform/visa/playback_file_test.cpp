/*
 * Checks the playback script format: "> command" lines followed by at most one "<" or "<<" reply,
 * with comments, blank lines and backslash escapes. It also checks the errors Parse and Load
 * return, each naming the offending line, and that EscapePlaybackText round-trips arbitrary bytes.
 * The remaining tests cover key normalisation, path conversion, and PlaybackWriter output reading
 * back as the same records.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include <unistd.h>

#include "platform/visa/playback/playback_file.h"

namespace norvanesa::visa {
namespace {

TEST(PlaybackFile, ParsesRecordsRepliesAndEscapes) {
    // Mixes a CRLF line, an indented comment, a blank line, a command without reply, a marker
    // without a following space and two "<<" replies.
    const char* text =
        "# heading comment\r\n"
        "> *IDN?\n"
        "< Norvane Technologies,MQ610A,SN001,A.01\n"
        "\n"
        "   # indented comment\n"
        "> *RST\n"
        ">:TRAC:DATA? TRACE1\n"
        "<< #14\\x00\\x01\\n\\\\\\n\n"
        "  >  SYST:ERR?\n"
        "<   0,\"No error\"\\x20\n";
    PlaybackScript script;
    Status status = PlaybackScript::Parse(text, script);
    ASSERT_TRUE(status.ok()) << status.description();
    const auto& r = script.Records();
    // Comments and blank lines produce no records, so only the four commands remain.
    ASSERT_EQ(r.size(), 4u);
    EXPECT_EQ(r[0].command, "*IDN?");
    // A "<" reply gets a line feed appended.
    EXPECT_EQ(*r[0].reply, "Norvane Technologies,MQ610A,SN001,A.01\n");
    EXPECT_EQ(r[1].command, "*RST");
    EXPECT_FALSE(r[1].reply.has_value());
    EXPECT_EQ(r[2].command, ":TRAC:DATA? TRACE1");
    // The explicit length 8 is needed because the expected bytes contain a NUL. A "<<" reply adds
    // no line feed; its final line feed comes from the escape.
    EXPECT_EQ(*r[2].reply, std::string("#14\x00\x01\n\\\n", 8));
    EXPECT_EQ(r[2].line, 7);
    // One blank after the marker separates; further blanks are text.
    EXPECT_EQ(r[3].command, " SYST:ERR?");
    // The escaped trailing space is kept, and the "<" marker still appends the line feed.
    EXPECT_EQ(*r[3].reply, "  0,\"No error\" \n");
}

// One malformed input, the line number expected as "line N:" in the description, and a phrase the
// description must contain.
struct BadFile {
    const char* text;
    int line;
    const char* mentions;
};

const BadFile kBadFiles[] = {
    {"< reply first\n", 1, "before any command"},
    {"> *IDN?\n< a\n< b\n", 3, "second reply for the command on line 1"},
    {"> ok\nhello\n", 2, "expected \"> command\""},
    {"> a\\q\n", 1, "unknown escape"},
    {"# c\n> a\\x4\n", 2, "two hexadecimal digits"},
    {"> a\n< b\\", 2, "backslash ends the line"},
    {">   \n", 1, "command is empty"},
};

TEST(PlaybackFile, ErrorsNameTheLine) {
    for (const BadFile& row : kBadFiles) {
        PlaybackScript script;
        Status status = PlaybackScript::Parse(row.text, script);
        EXPECT_EQ(status.code(), kErrorFileIo) << row.text;
        EXPECT_NE(status.description().find("line " + std::to_string(row.line) + ":"),
                  std::string::npos)
            << status.description();
        EXPECT_NE(status.description().find(row.mentions), std::string::npos)
            << status.description();
        // A failed parse leaves the output script with no records.
        EXPECT_TRUE(script.Records().empty());
    }
}

// All 256 byte values, plus strings with edge spaces and a literal backslash-n, must survive
// escape and parse.
TEST(PlaybackFile, EscapeRoundTripsEveryByte) {
    std::string all;
    for (int i = 0; i < 256; ++i) {
        all.push_back(static_cast<char>(i));
    }
    for (std::string bytes : {all, std::string(" lead and trail "), std::string("a\\nb")}) {
        std::string escaped = EscapePlaybackText(bytes);
        // The escaped text must fit on one line and keep no edge spaces that the marker or line
        // handling could take as separators.
        EXPECT_EQ(escaped.find('\n'), std::string::npos);
        EXPECT_NE(escaped.front(), ' ');
        EXPECT_NE(escaped.back(), ' ');
        PlaybackScript script;
        // "<<" is used so that no line feed is appended and the reply equals `bytes` exactly.
        ASSERT_TRUE(PlaybackScript::Parse("> x\n<< " + escaped + "\n", script).ok());
        EXPECT_EQ(*script.Records()[0].reply, bytes);
    }
}

TEST(PlaybackFile, KeysAndPaths) {
    // Surrounding blanks and CR/LF are trimmed and letters are upper-cased, so the two spellings
    // of *IDN? compare equal.
    EXPECT_EQ(PlaybackKey(" :init:cont 0\r\n"), ":INIT:CONT 0");
    EXPECT_EQ(PlaybackKey("*IDN?\n"), PlaybackKey("*idn?"));
    EXPECT_EQ(PlaybackKey("*IDN?\r"), "*IDN?");
    EXPECT_EQ(LocalPlaybackPath("/opt/ivi/Drivers\\NorvaneSa\\NorvaneSa.apr"),
              "/opt/ivi/Drivers/NorvaneSa/NorvaneSa.apr");
}

TEST(PlaybackFile, LoadReportsMissingAndBadFiles) {
    PlaybackScript script;
    Status missing = PlaybackScript::Load("/nonexistent/dir/file.apr", script);
    EXPECT_EQ(missing.code(), kErrorResourceNotFound);
    EXPECT_NE(missing.description().find("/nonexistent/dir/file.apr"), std::string::npos);

    auto path = std::filesystem::temp_directory_path() /
                ("nv_playback_bad_" + std::to_string(::getpid()) + ".apr");
    std::ofstream(path) << "> *IDN?\n< one\n< two\n";
    Status bad = PlaybackScript::Load(path.string(), script);
    // Removed before the expectations run, so a failure does not leave the file behind.
    std::filesystem::remove(path);
    EXPECT_EQ(bad.code(), kErrorFileIo);
    EXPECT_NE(bad.description().find("line 3"), std::string::npos) << bad.description();
    EXPECT_NE(bad.description().find(path.string()), std::string::npos);
}

TEST(PlaybackFile, WriterOutputParsesBack) {
    auto path = std::filesystem::temp_directory_path() /
                ("nv_playback_writer_" + std::to_string(::getpid()) + ".apr");
    {
        std::unique_ptr<PlaybackWriter> writer;
        ASSERT_TRUE(PlaybackWriter::Create(path.string(), writer).ok());
        ASSERT_TRUE(writer->Command("*IDN?\n").ok());
        ASSERT_TRUE(writer->Reply("A,B,C,D\n").ok());
        // A command with no line feed and no reply becomes the record without a reply checked
        // below.
        ASSERT_TRUE(writer->Command(":FORM REAL,32").ok());
        ASSERT_TRUE(writer->Command(":TRAC?\n").ok());
        // NUL and 0xff bytes in the reply must come back unchanged, so the writer has to escape
        // them.
        ASSERT_TRUE(writer->Reply(std::string("#12\x00\xff", 5)).ok());
    }
    PlaybackScript script;
    Status status = PlaybackScript::Load(path.string(), script);
    std::filesystem::remove(path);
    ASSERT_TRUE(status.ok()) << status.description();
    ASSERT_EQ(script.Records().size(), 3u);
    EXPECT_EQ(*script.Records()[0].reply, "A,B,C,D\n");
    EXPECT_FALSE(script.Records()[1].reply.has_value());
    EXPECT_EQ(*script.Records()[2].reply, std::string("#12\x00\xff", 5));
}

}  // namespace
}  // namespace norvanesa::visa
