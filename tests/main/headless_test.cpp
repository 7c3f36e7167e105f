// The headless watch loop's view of snapshots and the report text it writes.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "main/headless.h"

namespace {

using vesnel::engine::EngineSnapshot;
using vesnel::engine::QueueEntry;
using vesnel::shell::DiagnosticReport;

// Builds a playing snapshot. An id of 0, the default, leaves current_entry empty, so that snapshot
// stands for no track at all.
EngineSnapshot snapshot(double position, std::uint32_t rate, std::uint64_t id = 0) {
    EngineSnapshot s;
    s.position = position;
    s.output_rate = rate;
    s.playing = true;
    if (id != 0) {
        s.current_entry = QueueEntry{};
        s.current_entry->id = id;
    }
    return s;
}

// With no observe() or note(), the report prints default values. wall_seconds is printed to three
// decimals (10.0123 gives 10.012), the position to six, and the notices line ends right after "=".
TEST(DiagnosticReport, NothingArrivedReportsZeros) {
    DiagnosticReport r;
    r.wall_seconds = 10.0123;
    EXPECT_EQ(r.text(),
              "played=false\n"
              "device_rate=0\n"
              "last_position_seconds=0.000000\n"
              "tracks_played=0\n"
              "callback_underruns=0\n"
              "wall_seconds=10.012\n"
              "notices=\n");
}

// A snapshot counts as played only when its position is strictly above zero and output_rate is
// nonzero. NaN and -1.0 fail the position check, and rate 0 means no open output.
TEST(DiagnosticReport, PlayedNeedsPositionAboveZeroAndAnOpenOutput) {
    struct Case {
        double position;
        std::uint32_t rate;
        bool played;
    } cases[] = {
        {0.0, 48000, false},
        {0.5, 0, false},
        {std::numeric_limits<double>::quiet_NaN(), 48000, false},
        {-1.0, 48000, false},
        {1e-9, 44100, true},
    };
    for (const Case& c : cases) {
        DiagnosticReport r;
        // Id 7 is given in every case, so a played observation adds exactly one entry to
        // played_ids and an unplayed one adds none.
        r.observe(snapshot(c.position, c.rate, 7));
        EXPECT_EQ(r.played, c.played) << c.position << " " << c.rate;
        EXPECT_EQ(r.played_ids.size(), c.played ? 1u : 0u);
    }
}

// Tracks are counted by distinct ids among played snapshots: ids 1, 1, 2 give two. device_rate,
// position and underruns come from the latest snapshot, played or not, so 44100, 1.25 and 3 become
// 0, 0.0 and 0.
TEST(DiagnosticReport, CountsTracksAndKeepsTheLastValues) {
    DiagnosticReport r;
    r.observe(snapshot(0.2, 48000, 1));
    r.observe(snapshot(0.4, 48000, 1));
    EngineSnapshot later = snapshot(1.25, 44100, 2);
    later.underruns = 3;
    r.observe(later);
    r.observe(snapshot(0.0, 0));  // the output went away: not played, but the last values
    EXPECT_EQ(r.played_ids.size(), 2u);
    EXPECT_EQ(r.device_rate, 0u);
    EXPECT_EQ(r.last_position_seconds, 0.0);
    EXPECT_EQ(r.callback_underruns, 0u);
}

// observe() returns true only when a snapshot is stopped and ended after something has played. A
// pause is stopped but not ended, so it keeps the loop waiting.
TEST(DiagnosticReport, EndsOnlyOncePlayedAndStoppedAtTheEnd) {
    DiagnosticReport r;
    EngineSnapshot stopped = snapshot(0.0, 48000);
    stopped.playing = false;
    stopped.ended = true;
    EXPECT_FALSE(r.observe(stopped));  // nothing played yet: keep waiting
    EXPECT_FALSE(r.observe(snapshot(0.3, 48000, 1)));
    EngineSnapshot paused = snapshot(0.3, 48000, 1);
    paused.playing = false;
    EXPECT_FALSE(r.observe(paused));
    EXPECT_TRUE(r.observe(stopped));
}

// Empty notes are dropped and repeats are skipped, so five note() calls give two notices, joined
// by " | ".
TEST(DiagnosticReport, NoticesAreListedOnceInOrderOfFirstSight) {
    DiagnosticReport r;
    for (const char* text : {"", "Skipped 1 unreadable or unsupported file(s).", "",
                             "Audio output reconnected.", "Skipped 1 unreadable or unsupported file(s)."}) {
        r.note(text);
    }
    // A snapshot's status text is no notice of its own: every one arrives through note().
    EngineSnapshot s = snapshot(2.5, 48000, 4);
    s.status_text = "Only in a snapshot";
    r.observe(s);
    const std::string text = r.text();
    EXPECT_NE(text.find("notices=Skipped 1 unreadable or unsupported file(s). | Audio output reconnected.\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("last_position_seconds=2.500000\n"), std::string::npos);
    EXPECT_NE(text.find("played=true\ndevice_rate=48000\n"), std::string::npos);
}

TEST(DiagnosticReport, NoticesAreWrittenOnOneLineWithNothingATerminalActsOn) {
    struct Case {
        const char* name;
        std::string notice;
        std::string written;
    };
    const std::vector<Case> cases = {
        {"plain text and non-ASCII letters", "Skipped Mötley Crüe: Invalid data", "Skipped Mötley Crüe: Invalid data"},
        {"a TOML error over four lines",
         "Could not restore session: TOML parse error at line 1, column 13\nplayed=false\x1b[31mRED\n            ^\nbad",
         "Could not restore session: TOML parse error at line 1, column 13\\nplayed=false\\x1b[31mRED\\n            ^\\nbad"},
        {"carriage return, tab, NUL, DEL", std::string("a\rb\tc\0d\x7f", 8), "a\\rb\\tc\\x00d\\x7f"},
        {"C1 controls (the 8-bit CSI)", "x\xC2\x9B" "31m\xC2\x85y\xC2\xA0z", "x\\u009b31m\\u0085y\xC2\xA0z"},
        {"bytes that are no character", "a\xFF\xC0\xAF\xE2\x82", "a\\xff\\xc0\\xaf\\xe2\\x82"},
        {"backslashes stay as they are", R"(C:\Music\x1b.mp3)", R"(C:\Music\x1b.mp3)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(vesnel::shell::escape_notice(c.notice), c.written);
        DiagnosticReport r;
        r.note(c.notice);
        r.note("second\nnotice");
        const std::string text = r.text();
        // The report always has seven lines, so a correct escape adds no newline of its own.
        EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 7);
        EXPECT_TRUE(text.ends_with("notices=" + c.written + " | second\\nnotice\n")) << text;
        // Only bytes below 0x20 other than newline fail this check. Bytes from 0x80 up pass, so
        // valid UTF-8 letters stay in the text.
        for (unsigned char ch : text) EXPECT_TRUE(ch >= 0x20 || ch == '\n') << int(ch);
    }
}

}  // namespace
