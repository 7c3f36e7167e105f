/*
 * Tests the fast path for the queue's line. scan_queue_line and measure_queue_line accept only the
 * writer's own one-line "queue = [...]" at the very start of the file. QueueText keeps such a
 * line's paths as text until paths_in_place gives them unescaped. read_both_ways is the central
 * check: each text is read once with the scan allowed and once by the TOML reader alone, and the
 * two reads must agree in every value, in the notice and in whether the file counts as unreadable.
 * Writer-made queues, hand-written forms, random paths and whole file loads with QueuePaths::Later
 * and Now all go through it.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "same_session.h"
#include "session/queue_line.h"
#include "session/read_text.h"
#include "session/session.h"
#include "support/temp_dir.h"

namespace vesnel::session {
namespace {

using engine::SessionRecord;

// Compares what a caller of a load sees: the notice word for word, whether the file was judged
// unreadable, and each session value through expect_same.
void expect_same_read(const LoadedSession& a, const LoadedSession& b) {
    EXPECT_EQ(a.notice, b.notice);
    EXPECT_EQ(a.unreadable.has_value(), b.unreadable.has_value());
    expect_same(a.session, b.session);
}

// The text read both ways; the reads must agree in every value and every notice.
LoadedSession read_both_ways(const std::string& text) {
    // Scanned lets the queue line be taken by the scan; TomlOnly reads the whole text with the
    // TOML reader and is the reference.
    LoadedSession scanned = read_session_text(text, FileIdentity{}, QueueRead::Scanned);
    const LoadedSession whole = read_session_text(text, FileIdentity{}, QueueRead::TomlOnly);
    expect_same_read(scanned, whole);
    // The scanned read is returned, so callers check the fast path's values against the record
    // they expect.
    return scanned;
}

// A failed session_text is reported, and an empty text is returned in its place.
std::string written(const SessionRecord& record) {
    Result<std::string> text = session_text(record);
    EXPECT_TRUE(text.ok());
    return text.ok() ? *text : std::string();
}

struct WrittenCase {
    const char* name;
    std::string path;
    bool scanned;  // the writer puts it on one line, which the scan reads
};

// Each path sits between two plain ones, so an escape or quote that leaked would also disturb its
// neighbours. The scanned flag is false only where the writer's text runs over more than one line,
// whether through a line feed in the path or a multi-line string form.
TEST(QueueLine, EveryStringTheWriterMakesReadsBackAsTheTomlReaderReadsIt) {
    const std::vector<WrittenCase> cases = {
        {"plain", "/music/Artist/01 - Title.flac", true},
        {"empty", "", true},
        {"non-ASCII", "/m/Sóng ♪ 𝄞/\xC2\x85\xE2\x80\xA8\xEF\xBB\xBF.mp3", true},
        {"tab, written as \\t", "/m/a\tb.mp3", true},
        {"comma and space inside", "/m/a, b.mp3", true},
        {"closing bracket inside", "/m/]\n", false},
        {"brackets and a hash", "/m/[x] # y].mp3", true},
        {"double quote: literal", R"(/m/say "hi", ok]".mp3)", true},
        {"backslash: literal", R"(C:\Music\a.mp3)", true},
        {"tab in a literal string", "C:\\a\tb.mp3", true},
        {"apostrophe alone", "/m/don't.mp3", true},
        {"apostrophe and double quote: multi-line", R"(/m/don't "x".mp3)", false},
        {"backslash and apostrophe: multi-line literal", R"(C:\Music\Don't Stop.mp3)", false},
        {"line feed: multi-line", "/m/a\nb", false},
        {"backslash, apostrophes and double quote: escaped", R"(C:\a'''b"c)", true},
        {"every short escape", "\b\t\f\r\\\"'''", true},
        {"control characters, DEL and NUL as \\u", std::string("a\x01\x1F\x7F\x1B", 5) + std::string(1, '\0'), true},
        {"control character and line feed: multi-line escaped", "a\x01\nb", false},
        {"escapes beside non-ASCII", "é\x01\"'''\\ü", true},
    };
    for (const WrittenCase& c : cases) {
        SCOPED_TRACE(c.name);
        SessionRecord record;
        record.queue = {"/first.flac", c.path, "/last.flac"};
        record.current = 1;
        record.volume = 0.25f;
        const std::string text = written(record);
        // Streaming the text means a failing case prints the string form the writer chose.
        EXPECT_EQ(scan_queue_line(text).has_value(), c.scanned) << text;
        const LoadedSession read = read_both_ways(text);
        // The writer's own text must read without any notice.
        EXPECT_EQ(read.notice, "");
        EXPECT_EQ(read.session.queue, record.queue);
        EXPECT_EQ(read.session.current, 1u);
        EXPECT_EQ(read.session.volume, 0.25f);
    }
}

TEST(QueueLine, TheScanReadsTheLineAndStopsAtItsEnd) {
    const std::string text = "queue = [\"/a\\u0041\\t\", '/b\"', \"\"]\nvolume = 0.5\n";
    const auto line = scan_queue_line(text);
    ASSERT_TRUE(line);
    EXPECT_EQ(line->paths, (std::vector<std::string>{"/aA\t", "/b\"", ""}));
    EXPECT_EQ(text.substr(line->end), "volume = 0.5\n");
    const auto empty = scan_queue_line("queue = []\n");
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->paths.empty());
    // "queue = []\n" is 11 bytes, so end is the length of the whole text.
    EXPECT_EQ(empty->end, 11u);
}

struct HandCase {
    const char* name;
    std::string text;
    bool scanned;  // the scan takes the first line (the rest may still send it to the TOML reader)
};

// Texts the writer never makes: each is read exactly as the TOML reader alone reads it, notices
// with their lines and columns included.
TEST(QueueLine, AnyOtherFormIsReadAsTheTomlReaderReadsIt) {
    // After each queue line comes a readable tail, so a scan that stopped in the wrong place would
    // change current or volume and show in the comparison.
    const std::string tail = "current = 0\nvolume = 0.5\n";
    // The scan accepts only a first line in the writer's exact spelling: "queue = [", elements
    // separated by ", ", and strings free of raw control bytes other than tab, and of the escapes
    // it cannot take. What follows the line may still make the file unreadable, and both reads
    // must then give the same notice.
    const std::vector<HandCase> cases = {
        {"spaces around the elements", "queue = [ \"/a\" ]\n" + tail, false},
        {"no space after a comma", "queue = [\"/a\",\"/b\"]\n" + tail, false},
        {"two spaces after a comma", "queue = [\"/a\",  \"/b\"]\n" + tail, false},
        {"trailing comma", "queue = [\"/a\", ]\n" + tail, false},
        {"trailing comma, no space", "queue = [\"/a\",]\n" + tail, false},
        {"comment after the line", "queue = [\"/a\"] # saved\n" + tail, false},
        {"comment line first", "# mine\nqueue = [\"/a\"]\n" + tail, false},
        {"queue not first", "volume = 0.5\nqueue = [\"/a\"]\n", false},
        {"spacing of the key", "queue=[\"/a\"]\n" + tail, false},
        {"queue twice", "queue = [\"/a\"]\nqueue = [\"/b\"]\n", true},
        {"queue as a table later", "queue = [\"/a\"]\n[queue]\nx = 1\n", true},
        {"queue as a dotted key later", "queue = [\"/a\"]\nqueue.x = 1\n", true},
        {"queue as a quoted, escaped key later", "queue = [\"/a\"]\n\"\\u0071ueue\" = 1\n", true},
        {"queue as an array of tables later", "queue = [\"/a\"]\n[[queue]]\n", true},
        {"queue key under a table is another key", "queue = [\"/a\"]\n[x]\nqueue = 1\n", true},
        {"a bad value after the queue line", "queue = [\"/a\"]\ncurrent = -1\n", true},
        {"a syntax error after the queue line", "queue = [\"/a\"]\nvolume = 0.5x\n", true},
        {"a duplicate key after the queue line", "queue = [\"/a\"]\nvolume = 1\nvolume = 2\n", true},
        {"nested too deep after the queue line",
         "queue = [\"/a\"]\nx = " + std::string(40, '[') + std::string(40, ']') + "\n", true},
        {"a byte-order mark first", "\xEF\xBB\xBFqueue = [\"/a\"]\n" + tail, false},
        {"a byte-order mark after the queue line", "queue = [\"/a\"]\n\xEF\xBB\xBFvolume = 0.5\n", true},
        {"CRLF line ends", "queue = [\"/a\"]\r\ncurrent = 0\r\n", false},
        {"no line feed at the end", "queue = [\"/a\"]", false},
        {"multi-line basic string", "queue = [\"\"\"/a\"\"\"]\n" + tail, false},
        {"multi-line literal string", "queue = ['''/a''']\n" + tail, false},
        {"a line feed in a string", "queue = [\"/a\n\"]\n" + tail, false},
        {"a raw control character", "queue = [\"/a\x01\"]\n" + tail, false},
        {"a raw DEL", "queue = ['/a\x7F']\n" + tail, false},
        {"a raw carriage return", "queue = ['/a\r']\n" + tail, false},
        {"a raw tab in a basic string", "queue = [\"/a\tb\"]\n" + tail, true},
        // The same inside long plain runs, where the bytes are looked at a word at a time.
        {"a raw DEL amid plain bytes", "queue = ['/music/album one/\x7F/track one.flac']\n" + tail, false},
        {"a raw DEL amid plain bytes, basic", "queue = [\"/music/album one/\x7F/track one.flac\"]\n" + tail, false},
        {"a raw control amid plain bytes", "queue = [\"/music/album one/\x1F/track one.flac\"]\n" + tail, false},
        {"a raw NUL amid plain bytes", "queue = ['/music/album one/" + std::string(1, '\0') + "/track one.flac']\n" + tail, false},
        {"a line feed amid plain bytes", "queue = ['/music/album one/\n/track one.flac']\n" + tail, false},
        {"a raw tab amid plain bytes", "queue = ['/music/album one/\t/track one.flac']\n" + tail, true},
        {"an apostrophe amid plain bytes", "queue = ['/music/album one/'/track one.flac']\n" + tail, false},
        {"an unknown escape amid plain bytes", "queue = [\"/music/album one/\\/track one.flac\"]\n" + tail, false},
        {"\\u beyond ASCII", "queue = [\"/\\u00E9\"]\n" + tail, false},
        {"\\U escape", "queue = [\"/\\U0001F600\"]\n" + tail, false},
        {"\\u of a surrogate", "queue = [\"/\\uD800\"]\n" + tail, false},
        {"\\u cut short", "queue = [\"/\\u00\"]\n" + tail, false},
        {"\\e escape", "queue = [\"/\\e\"]\n" + tail, false},
        {"\\u in lower case", "queue = [\"/\\u001f\"]\n" + tail, true},
        {"unknown escape", "queue = [\"/\\q\"]\n" + tail, false},
        {"unclosed string", "queue = [\"/a]\n" + tail, false},
        {"unclosed array", "queue = [\"/a\"\n" + tail, false},
        {"a number in the queue", "queue = [\"/a\", 3]\n" + tail, false},
        {"a nested array in the queue", "queue = [[\"/a\"]]\n" + tail, false},
        {"the queue line alone", "queue = [\"/a\"]\n", true},
        {"an empty queue", "queue = []\n" + tail, true},
        {"an empty queue with a space", "queue = [ ]\n" + tail, false},
        {"a key after the queue on its line", "queue = [\"/a\"] volume = 1\n", false},
        {"unknown keys after the queue line", "queue = [\"/a\"]\ntheme = \"blue\"\n[extra]\nx = 1\n", true},
    };
    for (const HandCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Here only the scan's yes or no is checked; read_both_ways checks the values and notices
        // against the TOML reader.
        EXPECT_EQ(scan_queue_line(c.text).has_value(), c.scanned);
        read_both_ways(c.text);
    }
}

// Paths of awkward pieces in random order: the writer's text, read the fast way (into strings
// or in place), is the record.
TEST(QueueLine, RandomPathsReadBackThroughTheWriter) {
    // The pieces mix quote runs, backslashes, control bytes, line ends, non-ASCII text, and text
    // that looks like an escape. Random joins of them push the writer through all of its string
    // forms.
    const std::vector<std::string> pieces = {
        "a", "/", " ", ", ", "]", "[", "\"", "'", "''", "'''", "\"\"\"", "\\", "\t", "\n", "\r",
        std::string(1, '\0'), "\x01", "\x1F", "\x7F", "é", "♪", "𝄞", "\xC2\x85", "#", "=", "\\u0041",
        "/Album Title (Deluxe)", "/01 - Track",  // long plain runs: the odd bytes fall anywhere in a word
    };
    // The fixed seed 25 makes every run draw the same 200 queues, so a failure repeats.
    std::mt19937 random(25);
    std::uniform_int_distribution<std::size_t> piece(0, pieces.size() - 1);
    std::uniform_int_distribution<int> length(0, 8);
    for (int round = 0; round < 200; ++round) {
        SessionRecord record;
        // The outer loop runs length + 1 times, so each queue has 1 to 9 paths. The inner loop
        // runs length times, so a path has 0 to 8 pieces and may be empty.
        for (int n = length(random); n >= 0; --n) {
            std::string path;
            for (int k = length(random); k > 0; --k) path += pieces[piece(random)];
            record.queue.push_back(path);
        }
        record.current = 0;
        const std::string text = written(record);
        SCOPED_TRACE(text);
        const LoadedSession read = read_both_ways(text);
        EXPECT_EQ(read.notice, "");
        EXPECT_EQ(read.session.queue, record.queue);
        // Unescaped where they stand, as a start reads them.
        if (const std::optional<QueueLine> line = measure_queue_line(text)) {
            QueueText kept(text, line->count);
            const std::vector<std::string_view> views = kept.paths_in_place();
            // The views are copied into strings before kept goes out of scope.
            EXPECT_EQ(std::vector<std::string>(views.begin(), views.end()), record.queue);
        }
    }
}

// A start leaves the paths of the writer's line as text; everything else it reads at once, with
// the same values and notices as a load that makes the paths.
TEST(QueueLine, ALaterLoadLeavesOnlyTheWritersLineAsText) {
    ::vesnel::testing::TempDir folder("vesnel-queue-line");
    // Every round rewrites this one path, so each load sees only that round's file.
    const std::filesystem::path session = folder / "session.toml";
    SessionRecord record;
    record.queue = {"/a.flac", R"(C:\b.mp3)", "\x01c"};
    record.current = 2;
    record.muted = true;
    // Only the first file is exactly the writer's text. A comment line or a byte-order mark in
    // front, an unreadable value, a duplicate key, or no queue line at all sends the load through
    // the full read.
    const std::vector<std::string> files = {
        written(record),                                  // the writer's: left as text
        "# mine\n" + written(record),                     // not the writer's: read at once
        "\xEF\xBB\xBF" + written(record),
        "queue = [\"/a\"]\ncurrent = -1\n",               // unreadable, as a load now says
        "queue = [\"/a\"]\nqueue = [\"/b\"]\n",
        "volume = 0.5\n",
    };
    for (const std::string& file : files) {
        SCOPED_TRACE(file);
        {
            // The inner scope closes the stream, so the bytes are on disk before load_session
            // opens the file.
            std::ofstream out(session, std::ios::binary | std::ios::trunc);
            out << file;
        }
        // later is not const, because its queue is filled from the kept text below.
        LoadedSession later = load_session(session, QueuePaths::Later);
        const LoadedSession now = load_session(session, QueuePaths::Now);
        // The address comparison is true only in the first round, the one file expected to be left
        // as text.
        EXPECT_EQ(later.queue_text != nullptr, &file == &files.front());
        EXPECT_EQ(now.queue_text, nullptr);
        if (later.queue_text) {
            EXPECT_TRUE(later.session.queue.empty());
            const std::vector<std::string_view> paths = later.queue_text->paths_in_place();
            // Once the queue is filled from the views, later holds what the Now load read, so the
            // two loads can be compared whole.
            later.session.queue.assign(paths.begin(), paths.end());
            EXPECT_EQ(later.session.queue, record.queue);
        }
        expect_same_read(later, now);
    }
}

}  // namespace
}  // namespace vesnel::session
