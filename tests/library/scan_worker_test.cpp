// The scan worker: the exact commands it sends for folders, files, links and failures.
#include "library/scan_worker.h"

#include <grp.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace fs = std::filesystem;
namespace cmd = vesnel::engine::cmd;
using vesnel::engine::EngineCommand;
using vesnel::engine::RecvStatus;

namespace {

// The folder of sample audio files, taken from the VESNEL_FIXTURES macro.
const fs::path fixtures = VESNEL_FIXTURES;

// A temporary folder with helpers that make audio files, text files and folders below it, creating
// parent folders first so nested names work.
class TempDir : public vesnel::testing::TempDir {
public:
    TempDir() : vesnel::testing::TempDir("vesnel-scan") {}

    // A small real mp3 at `name` (folders made as needed).
    fs::path audio(const fs::path& name, const char* fixture = "untagged.mp3") const {
        const fs::path p = path() / name;
        fs::create_directories(p.parent_path());
        // With default options, copy_file throws if p already exists, so each name can be made
        // once per folder.
        fs::copy_file(fixtures / fixture, p);
        return p;
    }
    fs::path text(const fs::path& name) const {
        const fs::path p = path() / name;
        fs::create_directories(p.parent_path());
        // Only the name decides whether the worker takes a file. This text is therefore queued
        // only when its name carries an audio extension.
        std::FILE* f = std::fopen(p.c_str(), "w");
        std::fputs("not audio\n", f);
        std::fclose(f);
        return p;
    }
    fs::path folder(const fs::path& name) const {
        fs::create_directories(path() / name);
        return path() / name;
    }

};

// What the worker sent, one record per command.
struct Sent {
    std::string kind;  // "scan", "add", "status"
    bool flag = false;  // ScanActivity active, AddTracks play_first
    std::vector<fs::path> paths;  // AddTracks
    std::string text;             // SetStatus
};

// try_recv never waits, so this only sees commands already queued. Any command of another type
// becomes "other", so an unexpected kind shows up in the comparison instead of being dropped.
std::vector<Sent> drain(vesnel::engine::CommandReceiver& rx) {
    std::vector<Sent> out;
    EngineCommand c;
    while (rx.try_recv(c) == RecvStatus::Value) {
        if (auto* a = std::get_if<cmd::ScanActivity>(&c)) {
            out.push_back({"scan", a->active});
        } else if (auto* t = std::get_if<cmd::AddTracks>(&c)) {
            Sent s{"add", t->play_first};
            for (const auto& e : t->entries) s.paths.push_back(e.path);
            out.push_back(std::move(s));
        } else if (auto* st = std::get_if<cmd::SetStatus>(&c)) {
            out.push_back({"status", false, {}, st->text});
        } else {
            out.push_back({"other"});
        }
    }
    return out;
}

// Runs the worker on this thread to its end and only then reads what it sent. tx stays alive in
// this scope, so draining stops at an empty channel, not at a disconnect.
std::vector<Sent> scan(std::vector<fs::path> paths, bool play_first) {
    auto [tx, rx] = vesnel::engine::make_channel<EngineCommand>();
    vesnel::library::run_scan_worker({std::move(paths), play_first, tx});
    return drain(rx);
}

// The shape of a run: batch sizes with play_first, and the status text when there is one.
struct Shape {
    // One pair per AddTracks command: its number of entries and its play_first flag.
    std::vector<std::pair<std::size_t, bool>> batches;
    std::string status;  // "" for none
};

// Both sides are built as lists of strings, so a mismatch prints the whole run. The expected run
// is always scan on, the batches, an optional status, then scan off.
void expect_shape(const std::vector<Sent>& sent, const Shape& shape) {
    std::vector<std::string> got, want;
    for (const Sent& s : sent) {
        if (s.kind == "scan") got.push_back(s.flag ? "scan on" : "scan off");
        if (s.kind == "add") got.push_back("add " + std::to_string(s.paths.size()) + (s.flag ? " first" : ""));
        if (s.kind == "status") got.push_back("status " + s.text);
        if (s.kind == "other") got.push_back("other");
    }
    want.push_back("scan on");
    for (auto [n, first] : shape.batches) want.push_back("add " + std::to_string(n) + (first ? " first" : ""));
    if (!shape.status.empty()) want.push_back("status " + shape.status);
    want.push_back("scan off");
    EXPECT_EQ(got, want);
}

// Tests compare status text as whole strings, so this must match the worker's wording exactly.
std::string skipped(int n) {
    return "Skipped " + std::to_string(n) + " unreadable or unsupported file(s).";
}

// Batches hold at most 64 entries, and only the first carries play_first. Zero files still send
// one empty batch, and exactly 64 files send 64 followed by an empty batch, while 129 send 64, 64
// and 1.
TEST(ScanWorker, BatchesAndPlayFirst) {
    struct Case {
        int files;
        bool play_first;
        Shape shape;
    } cases[] = {
        {0, true, {{{0, true}}}},
        {0, false, {{{0, false}}}},
        {1, true, {{{1, true}}}},
        {64, true, {{{64, true}, {0, false}}}},
        {65, true, {{{64, true}, {1, false}}}},
        {65, false, {{{64, false}, {1, false}}}},
        {129, true, {{{64, true}, {64, false}, {1, false}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.files) + " files, play_first " + std::to_string(c.play_first));
        TempDir dir;
        const fs::path folder = dir.folder("music");
        // The original sits outside the scanned folder, so only its hard links are counted.
        const fs::path original = dir.audio("original.mp3");
        for (int i = 0; i < c.files; ++i) {
            // Symbolic links would be passed over; hard links are regular files and cost no copy.
            fs::create_hard_link(original, folder / ("t" + std::to_string(i) + ".mp3"));
        }
        expect_shape(scan({folder}, c.play_first), c.shape);
    }
}

// One shared tree serves every case. A missing or non-audio path given directly counts as skipped,
// while non-audio files met inside a folder are passed over without a count. Links below a folder
// are not followed, but a link given directly, or a folder reached through one, is.
TEST(ScanWorker, WhatIsTakenCountedOrPassedOver) {
    TempDir dir;
    dir.text("plain/notes.txt");
    dir.text("plain/cover.jpg");
    dir.text("plain/README");
    dir.audio("plain/.mp3");  // no extension: its only dot is the first character
    dir.audio("plain/trailing.");
    dir.audio("plain/long.flacc");
    dir.folder("empty");
    dir.audio("cased/Song.MP3");
    dir.audio("cased/x.Flac", "tagged.flac");
    dir.text("loose/notes.txt");
    dir.folder("target");
    dir.audio("target/inside.mp3");
    dir.audio("linked/own.mp3");
    fs::create_directory_symlink(dir.path() / "target", dir.path() / "linked" / "to-target");
    fs::create_symlink(dir.path() / "target" / "inside.mp3", dir.path() / "linked" / "file-link.mp3");
    fs::create_symlink(dir.path() / "nowhere.mp3", dir.path() / "linked" / "dangling.mp3");
    fs::create_directory_symlink(dir.path() / "target", dir.path() / "via-link");
    // A folder with an audio extension is walked, not taken as a track.
    dir.folder("album.mp3");
    dir.audio("album.mp3/track.mp3");
    dir.audio("broken/empty.mp3", "empty.mp3");
    dir.audio("broken/text.mp3", "text.mp3");
    dir.audio("broken/truncated.flac", "truncated.flac");

    const fs::path& d = dir.path();
    struct Case {
        const char* name;
        std::vector<fs::path> paths;
        std::vector<fs::path> taken;
        std::string status;
    } cases[] = {
        {"empty folder", {d / "empty"}, {}, ""},
        {"folder of non-audio files", {d / "plain"}, {}, ""},
        {"upper-case extensions", {d / "cased/Song.MP3", d / "cased/x.Flac"},
         {d / "cased/Song.MP3", d / "cased/x.Flac"}, ""},
        {"text file given directly", {d / "loose/notes.txt"}, {}, skipped(1)},
        {"text file inside a folder", {d / "loose"}, {}, ""},
        {"missing paths", {d / "gone.mp3", d / "gone"}, {}, skipped(2)},
        {"links below a folder", {d / "linked"}, {d / "linked/own.mp3"}, ""},
        {"folder given through a link", {d / "via-link"}, {d / "via-link/inside.mp3"}, ""},
        {"link to a file given directly", {d / "linked/file-link.mp3"}, {d / "linked/file-link.mp3"}, ""},
        {"folder named like a track", {d / "album.mp3"}, {d / "album.mp3/track.mp3"}, ""},
        {"folder then file", {d / "target", d / "cased/Song.MP3"},
         {d / "target/inside.mp3", d / "cased/Song.MP3"}, ""},
        {"broken audio files still join", {d / "broken/empty.mp3", d / "broken/text.mp3", d / "broken/truncated.flac"},
         {d / "broken/empty.mp3", d / "broken/text.mp3", d / "broken/truncated.flac"}, ""},
        {"duplicates kept", {d / "cased/Song.MP3", d / "cased/Song.MP3"},
         {d / "cased/Song.MP3", d / "cased/Song.MP3"}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto sent = scan(c.paths, true);
        // Every case expects exactly one batch, so the second command, after scan on, holds all
        // taken paths. The size guard keeps a run that went wrong from indexing past its end.
        expect_shape(sent, {{{c.taken.size(), true}}, c.status});
        if (sent.size() >= 2) {
            EXPECT_EQ(sent[1].paths, c.taken);
        }
    }
}

// A folder as a file manager shows it, whatever order the file system lists it in (ext4 and
// tmpfs list hashed names out of order): case aside, numbers by value, each sub-folder's files
// at its name's place. Paths given one by one keep their order.
TEST(ScanWorker, FolderEntriesComeInFileManagerOrder) {
    TempDir dir;
    const char* scrambled[] = {"05 - Fifth.flac", "Disc 2/02 - b.mp3", "01 - First.flac", "disc 10/01.mp3",
                               "03 - Third.flac", "Bonus.mp3",         "10 - Tenth.flac", "Disc 2/01 - a.mp3",
                               "02 - Second.flac", "alpha.MP3",        "04 - Fourth.flac", "Disc 2/10 - c.mp3",
                               "disc 10/deeper/x.mp3", "disc 10/02.mp3"};
    for (const char* name : scrambled) dir.audio(fs::path("Album") / name);
    dir.text("Album/cover.jpg");
    const fs::path a = dir.path() / "Album";
    // The folder comes first and is expanded in name order; cover.jpg is passed over. The two
    // files given one by one follow in their given order, even though both were already met inside
    // the folder.
    const auto sent = scan({a, a / "05 - Fifth.flac", a / "01 - First.flac"}, false);
    // Three commands: scan on, one batch of 16 (14 audio files in the folder plus the 2 given),
    // and scan off. Nothing failed, so there is no status.
    ASSERT_EQ(sent.size(), 3u);
    // Each sub-folder's files sit where its name sorts. "Disc 2" comes before "disc 10" because 2
    // < 10, and "disc 10/deeper/x.mp3" comes after "disc 10/02.mp3" because digits sort before
    // letters.
    const std::vector<fs::path> expected{
        a / "01 - First.flac",   a / "02 - Second.flac",     a / "03 - Third.flac",       a / "04 - Fourth.flac",
        a / "05 - Fifth.flac",   a / "10 - Tenth.flac",      a / "alpha.MP3",             a / "Bonus.mp3",
        a / "Disc 2/01 - a.mp3", a / "Disc 2/02 - b.mp3",    a / "Disc 2/10 - c.mp3",     a / "disc 10/01.mp3",
        a / "disc 10/02.mp3",    a / "disc 10/deeper/x.mp3", a / "05 - Fifth.flac",       a / "01 - First.flac"};
    EXPECT_EQ(sent[1].paths, expected);
}

// A long list read on several threads comes out as one thread would send it: the paths' order,
// batches of 64 entries across the readers' parts, every failure counted once.
TEST(ScanWorker, ManyPathsComeInTheirOrderInBatchesOf64) {
    TempDir dir;
    // An empty file with an .mp3 name is still queued, since the name alone decides and reading
    // failures do not drop it.
    auto empty_file = [&](const fs::path& name) {
        std::FILE* f = std::fopen((dir.path() / name).c_str(), "w");
        std::fclose(f);
        return dir.path() / name;
    };
    std::vector<fs::path> paths, taken;
    // Of each ten indices, 3 becomes a missing path and 7 a text file, both skipped when given
    // directly; the other eight are taken in order.
    auto one_by_one = [&](const std::string& prefix, int count) {
        for (int i = 0; i < count; ++i) {
            const std::string n = prefix + std::to_string(i);
            if (i % 10 == 3) {
                paths.push_back(dir.path() / (n + "-gone.mp3"));
            } else if (i % 10 == 7) {
                paths.push_back(dir.text(n + ".txt"));
            } else {
                paths.push_back(empty_file(n + ".mp3"));
                taken.push_back(paths.back());
            }
        }
    };
    one_by_one("p", 150);  // 120 taken, 30 skipped
    dir.folder("f");
    for (int i = 0; i < 100; ++i) empty_file("f/" + std::to_string(i) + ".mp3");
    // The folder sits between the p and q paths, so its 100 files must arrive between them.
    // Numbers sort by value, so they come as 0, 1, ..., 99, matching the loop below.
    paths.push_back(dir.path() / "f");
    for (int i = 0; i < 100; ++i) taken.push_back(dir.path() / "f" / (std::to_string(i) + ".mp3"));
    one_by_one("q", 20);  // 16 taken, 4 skipped

    const auto sent = scan(paths, true);
    // 120 + 100 + 16 = 236 taken: three full batches of 64 with 44 left over. 30 + 4 = 34 skipped,
    // reported once at the end.
    expect_shape(sent, {{{64, true}, {64, false}, {64, false}, {44, false}}, skipped(34)});
    std::vector<fs::path> got;
    for (const Sent& s : sent) got.insert(got.end(), s.paths.begin(), s.paths.end());
    // Joined across all batches, the paths must equal the taken list exactly, order included.
    EXPECT_EQ(got, taken);
}

// Each of the five tagged formats and untagged files, read side by side on the readers: every
// entry has its own file's texts.
TEST(ScanWorker, TagsReadSideBySideBelongToTheirFiles) {
    TempDir dir;
    const fs::path folder = dir.folder("mixed");
    const char* kinds[] = {"tagged.mp3", "tagged.flac", "tagged.ogg", "tagged.m4a", "tagged.wav", "untagged.mp3"};
    // 300 hard links cycle through the six fixtures, so entry i must come from kinds[i % 6]. For
    // example, 7 gives "007.flac" from tagged.flac.
    for (int i = 0; i < 300; ++i) {
        const fs::path src = fixtures / kinds[i % 6];
        char name[32];
        // The three-digit index makes every stem distinct, so the checks below can tie each entry
        // back to its file.
        std::snprintf(name, sizeof name, "%03d%s", i, src.extension().c_str());
        fs::create_hard_link(src, folder / name);
    }
    auto [tx, rx] = vesnel::engine::make_channel<EngineCommand>();
    vesnel::library::run_scan_worker({{folder}, false, tx});
    std::vector<vesnel::engine::QueueEntry> entries;
    EngineCommand c;
    while (rx.try_recv(c) == RecvStatus::Value) {
        if (auto* add = std::get_if<cmd::AddTracks>(&c)) entries.insert(entries.end(), add->entries.begin(), add->entries.end());
    }
    ASSERT_EQ(entries.size(), 300u);
    for (int i = 0; i < 300; ++i) {
        const auto& e = entries[std::size_t(i)];
        SCOPED_TRACE(e.path);
        char stem[8];
        std::snprintf(stem, sizeof stem, "%03d", i);
        EXPECT_EQ(fs::path(e.path).stem(), stem);
        // Index i % 6 == 5 is untagged.mp3: its title falls back to the file's stem, and its
        // artist is empty.
        if (i % 6 == 5) {
            EXPECT_EQ(e.title, stem);
            EXPECT_EQ(e.artist, "");
        } else {
            EXPECT_EQ(e.title, "Tagged Title");
            EXPECT_EQ(e.artist, "Tagged Artist");
        }
        EXPECT_GT(e.duration, 0.0);
    }
}

using vesnel::testing::expect_as_unprivileged;

TEST(ScanWorker, UnlistableFolderCountsOnceAndTheWalkGoesOn) {
    TempDir dir;
    // Lets other users read and enter the temporary folder, so the check can run under an
    // unprivileged user and still reach the tree.
    fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
    dir.audio("root/a/one.mp3");
    dir.audio("root/locked/hidden.mp3");
    dir.audio("root/z/two.mp3");
    dir.audio("root/unreadable.mp3");
    // With no permissions, the folder cannot be listed and the file cannot be opened by an
    // unprivileged user. A privileged user would read both anyway, which is why the check runs
    // unprivileged.
    fs::permissions(dir.path() / "root/locked", fs::perms::none);
    fs::permissions(dir.path() / "root/unreadable.mp3", fs::perms::none);
    expect_as_unprivileged([&] {
        const auto sent = scan({dir.path() / "root", dir.path() / "root/locked"}, false);
        // Expected commands are scan on, one batch, the status and scan off; any other count means
        // the run went differently.
        if (sent.size() != 4) return false;
        std::vector<fs::path> got = sent[1].paths;
        // Sorted because only which files were taken is checked here, not their order.
        std::sort(got.begin(), got.end());
        const std::vector<fs::path> want{dir.path() / "root/a/one.mp3", dir.path() / "root/z/two.mp3"};
        // The locked folder inside the walk, the unreadable file, the locked folder given directly.
        return got == want && sent[2].text == skipped(3);
    });
}

TEST(ScanWorker, ReadsTheTagsIntoTheEntries) {
    auto [tx, rx] = vesnel::engine::make_channel<EngineCommand>();
    vesnel::library::run_scan_worker({{fixtures / "tagged.ogg"}, true, tx});
    EngineCommand c;
    // The first command is scan on and the second is the batch, which c now holds.
    ASSERT_EQ(rx.try_recv(c), RecvStatus::Value);
    ASSERT_EQ(rx.try_recv(c), RecvStatus::Value);
    const auto& add = std::get<cmd::AddTracks>(c);
    ASSERT_EQ(add.entries.size(), 1u);
    EXPECT_EQ(add.entries[0].title, "Tagged Title");
    EXPECT_EQ(add.entries[0].artist, "Tagged Artist");
    EXPECT_EQ(add.entries[0].id, 0u);

    // With the engine gone, the same run goes to its end, and what it sends is dropped.
    { auto gone = std::move(rx); }
    // The test passes only if this call returns, with nothing left to receive its commands.
    vesnel::library::run_scan_worker({{fixtures / "tagged.ogg"}, true, tx});
}

TEST(ScanWorker, SpawnedWorkerSendsItsRunAndReleasesTheSender) {
    TempDir dir;
    dir.audio("music/a.mp3");
    auto [tx, rx] = vesnel::engine::make_channel<EngineCommand>();
    // The worker runs on another thread with its own copy of the sender. The missing gone.mp3 is
    // what produces the status command.
    vesnel::library::spawn_scan_worker({dir.path() / "music", dir.path() / "gone.mp3"}, true, tx);
    tx = {};  // only the worker's clone keeps the channel open now
    std::vector<std::string> kinds;
    EngineCommand c;
    RecvStatus st;
    // Each wait lasts up to ten seconds. The loop should end with Disconnected once the worker
    // releases its copy; a worker that kept its sender would end the loop with a timeout instead.
    while ((st = rx.recv_for(std::chrono::seconds(10), c)) == RecvStatus::Value) {
        kinds.push_back(std::holds_alternative<cmd::ScanActivity>(c) ? "scan"
                        : std::holds_alternative<cmd::AddTracks>(c) ? "add"
                        : std::holds_alternative<cmd::SetStatus>(c) ? "status"
                                                                    : "other");
    }
    EXPECT_EQ(st, RecvStatus::Disconnected);
    EXPECT_EQ(kinds, (std::vector<std::string>{"scan", "add", "status", "scan"}));
}

// Sub-folders that a sync client removes and makes again while the walk goes: every file that
// stayed is queued, in order, whatever the walk met in the others.
TEST(ScanWorker, FlappingSubFoldersLoseNoUntouchedFile) {
    TempDir dir;
    const fs::path root = dir.folder("music");
    std::vector<fs::path> untouched;
    std::vector<fs::path> flapping;
    // Makes 600 empty tracks in the root. Every thirtieth index starting at 15 also names a
    // sibling folder, 20 in all, which the flapper keeps removing and remaking.
    for (int i = 0; i < 600; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "track %03d.mp3", i);
        std::FILE* f = std::fopen((root / name).c_str(), "w");  // empty: read with the default texts
        std::fclose(f);
        untouched.push_back(root / name);
        if (i % 30 == 15) {
            std::snprintf(name, sizeof name, "track %03d flap", i);
            flapping.push_back(root / name);
        }
    }
    std::atomic<bool> stop{false};
    // Loops without pause until stopped, so the folders vanish and reappear at any moment of each
    // walk. The error codes keep this thread from throwing when a step races.
    std::thread flapper([&] {
        while (!stop.load()) {
            for (const fs::path& d : flapping) {
                std::error_code ec;
                fs::remove_all(d, ec);
                fs::create_directory(d, ec);
                std::FILE* f = std::fopen((d / "inside.mp3").c_str(), "w");
                if (f) std::fclose(f);
            }
        }
    });
    int lost_runs = 0;
    // Twelve runs give the race many chances. Only files directly in the root are compared, and
    // all 600 must arrive in name order each time.
    for (int run = 0; run < 12; ++run) {
        std::vector<fs::path> got;
        for (const Sent& s : scan({root}, false)) {
            for (const fs::path& p : s.paths) {
                if (p.parent_path() == root) got.push_back(p);
            }
        }
        if (got != untouched) {
            ++lost_runs;
            // ADD_FAILURE records the run and carries on, so every run finishes and the flapper is
            // always stopped and joined.
            ADD_FAILURE() << "run " << run << ": " << got.size() << " of " << untouched.size() << " untouched files";
        }
    }
    // Stop and join must come before the test returns, because destroying a still-joinable
    // std::thread calls std::terminate.
    stop = true;
    flapper.join();
    EXPECT_EQ(lost_runs, 0);
}

}  // namespace
