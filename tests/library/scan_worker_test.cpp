// The scan worker: the exact commands it sends for folders, files, links and failures.
#include "library/scan_worker.h"

#include <dirent.h>
#include <grp.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace fs = std::filesystem;
namespace cmd = vesnel::engine::cmd;
using vesnel::engine::EngineCommand;
using vesnel::engine::RecvStatus;

namespace {

const fs::path fixtures = VESNEL_FIXTURES;

class TempDir : public vesnel::testing::TempDir {
public:
    TempDir() : vesnel::testing::TempDir("vesnel-scan") {}

    // A small real mp3 at `name` (folders made as needed).
    fs::path audio(const fs::path& name, const char* fixture = "untagged.mp3") const {
        const fs::path p = path() / name;
        fs::create_directories(p.parent_path());
        fs::copy_file(fixtures / fixture, p);
        return p;
    }
    fs::path text(const fs::path& name) const {
        const fs::path p = path() / name;
        fs::create_directories(p.parent_path());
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

std::vector<Sent> scan(std::vector<fs::path> paths, bool play_first) {
    auto [tx, rx] = vesnel::engine::make_channel<EngineCommand>();
    vesnel::library::run_scan_worker({std::move(paths), play_first, tx});
    return drain(rx);
}

// The shape of a run: batch sizes with play_first, and the status text when there is one.
struct Shape {
    std::vector<std::pair<std::size_t, bool>> batches;
    std::string status;  // "" for none
};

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

std::string skipped(int n) {
    return "Skipped " + std::to_string(n) + " unreadable or unsupported file(s).";
}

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
        const fs::path original = dir.audio("original.mp3");
        for (int i = 0; i < c.files; ++i) {
            // Symbolic links would be passed over; hard links are regular files and cost no copy.
            fs::create_hard_link(original, folder / ("t" + std::to_string(i) + ".mp3"));
        }
        expect_shape(scan({folder}, c.play_first), c.shape);
    }
}

TEST(ScanWorker, WhatIsTakenCountedOrPassedOver) {
    TempDir dir;
    dir.text("plain/notes.txt");
    dir.text("plain/cover.jpg");
    dir.text("plain/README");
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
        expect_shape(sent, {{{c.taken.size(), true}}, c.status});
        if (sent.size() >= 2) {
            EXPECT_EQ(sent[1].paths, c.taken);
        }
    }
}

// The folder's files in pre-order, each folder's entries in the order the system lists them.
void listing_order(const fs::path& folder, std::vector<fs::path>& out) {
    DIR* dir = opendir(folder.c_str());
    ASSERT_NE(dir, nullptr);
    while (dirent* e = readdir(dir)) {
        const std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        const fs::path p = folder / name;
        if (fs::is_directory(fs::symlink_status(p))) {
            listing_order(p, out);
        } else {
            out.push_back(p);
        }
    }
    closedir(dir);
}

TEST(ScanWorker, WalksPreOrderInListingOrder) {
    TempDir dir;
    for (const char* name : {"b.mp3", "sub/c.mp3", "sub/deeper/d.mp3", "sub/e.mp3", "a.mp3", "z/y.mp3", "m.mp3"}) {
        dir.audio(fs::path("root") / name);
    }
    std::vector<fs::path> expected;
    listing_order(dir.path() / "root", expected);
    const auto sent = scan({dir.path() / "root", dir.path() / "root/a.mp3"}, false);
    expected.push_back(dir.path() / "root/a.mp3");
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[1].paths, expected);
}

using vesnel::testing::expect_as_unprivileged;

TEST(ScanWorker, UnlistableFolderCountsOnceAndTheWalkGoesOn) {
    TempDir dir;
    fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
    dir.audio("root/a/one.mp3");
    dir.audio("root/locked/hidden.mp3");
    dir.audio("root/z/two.mp3");
    dir.audio("root/unreadable.mp3");
    fs::permissions(dir.path() / "root/locked", fs::perms::none);
    fs::permissions(dir.path() / "root/unreadable.mp3", fs::perms::none);
    expect_as_unprivileged([&] {
        const auto sent = scan({dir.path() / "root", dir.path() / "root/locked"}, false);
        if (sent.size() != 4) return false;
        std::vector<fs::path> got = sent[1].paths;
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
    ASSERT_EQ(rx.try_recv(c), RecvStatus::Value);
    ASSERT_EQ(rx.try_recv(c), RecvStatus::Value);
    const auto& add = std::get<cmd::AddTracks>(c);
    ASSERT_EQ(add.entries.size(), 1u);
    EXPECT_EQ(add.entries[0].title, "Tagged Title");
    EXPECT_EQ(add.entries[0].artist, "Tagged Artist");
    EXPECT_EQ(add.entries[0].id, 0u);

    // With the engine gone, the same run goes to its end, and what it sends is dropped.
    { auto gone = std::move(rx); }
    vesnel::library::run_scan_worker({{fixtures / "tagged.ogg"}, true, tx});
}

TEST(ScanWorker, SpawnedWorkerSendsItsRunAndReleasesTheSender) {
    TempDir dir;
    dir.audio("music/a.mp3");
    auto [tx, rx] = vesnel::engine::make_channel<EngineCommand>();
    vesnel::library::spawn_scan_worker({dir.path() / "music", dir.path() / "gone.mp3"}, true, tx);
    tx = {};  // only the worker's clone keeps the channel open now
    std::vector<std::string> kinds;
    EngineCommand c;
    RecvStatus st;
    while ((st = rx.recv_for(std::chrono::seconds(10), c)) == RecvStatus::Value) {
        kinds.push_back(std::holds_alternative<cmd::ScanActivity>(c) ? "scan"
                        : std::holds_alternative<cmd::AddTracks>(c) ? "add"
                        : std::holds_alternative<cmd::SetStatus>(c) ? "status"
                                                                    : "other");
    }
    EXPECT_EQ(st, RecvStatus::Disconnected);
    EXPECT_EQ(kinds, (std::vector<std::string>{"scan", "add", "status", "scan"}));
}

}  // namespace
