// End-to-end runs of the real `vesnel --headless` binary on hostile session files: each run
// must play, report in seven lines and keep the user's bytes.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "headless_run.h"

namespace vesnel::e2e {
namespace {

// Every regular file below `folder` (links followed) whose bytes are `bytes`.
std::vector<fs::path> holding(const fs::path& folder, const std::string& bytes) {
    // The walk uses the error-code overloads, so the first directory it cannot open ends the
    // search quietly instead of throwing. Files are compared whole, which makes this a check for
    // exact survival, not for a prefix.
    std::vector<fs::path> found;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::end(it); it.increment(ec)) {
        // is_regular_file follows links, so a link whose target holds the bytes counts. A FIFO, a
        // link to /dev/zero or a folder is never read: reading those would block or never end.
        if (fs::is_regular_file(it->path(), ec) && read_file(it->path()) == bytes) found.push_back(it->path());
    }
    return found;
}

// Counts every entry at any depth whose name ends in ".tmp", whatever its type; the bool adds 0 or
// 1. As in holding, an unreadable folder ends the walk early.
std::size_t temporary_files(const fs::path& folder) {
    std::size_t n = 0;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::end(it); it.increment(ec)) {
        n += it->path().extension() == ".tmp";
    }
    return n;
}

// One hostile starting state for the config folder, paired with the session notices a run on it
// must give.
struct HostileCase {
    const char* name;
    // Makes the case in `config` (and `extra` for link targets); gives the user's bytes that
    // must survive, or none. May skip by returning a reason in `skip`.
    std::function<std::optional<std::string>(const fs::path& config, const fs::path& extra, std::string& skip)> make;
    // Compared after session_notices has dropped the audio side's notices, so the list names only
    // session problems.
    std::vector<std::string> notices;  // the first line of each notice, in order
    // Set only for the read-only folder case. Root ignores permission bits, so the test then runs
    // the binary under a read-only bind mount; otherwise it clears the owner's write bit.
    bool read_only_folder = false;     // the run sees `config` read-only
};

// Joins n copies with the separator between them: ("a", 3, ".") gives "a.a.a", and n = 0 gives an
// empty string.
std::string repeated(const std::string& part, std::size_t n, const std::string& separator) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out += (i ? separator : "") + part;
    return out;
}

// Returns the written bytes as the case's must-survive value, so a case creates its file and names
// what to look for afterwards in one call.
std::optional<std::string> put(const fs::path& file, const std::string& bytes) {
    write_file(file, bytes);
    return bytes;
}

// True only if chattr exits 0; its errors are dropped. It fails on filesystems without the
// attribute or without the privilege, and callers turn that into a skip.
bool chattr(const std::string& flag, const fs::path& p) { return run_shell("chattr " + flag + " '" + p.string() + "' 2>/dev/null") == 0; }

std::vector<HostileCase> hostile_cases() {
    // Each case appends its own "line, column" to this prefix.
    const std::string restore = "Could not restore session: TOML parse error at line ";
    const std::string not_regular = "Could not read session: Operation not supported (os error 95)";
    const std::string not_utf8 = "Could not read session: stream did not contain valid UTF-8";
    // Root runs reach the read-only folder through a read-only mount and get os error 30. Other
    // users get os error 13 from the cleared write bit.
    const bool root = ::geteuid() == 0;
    return {
        {"a dotted key of 31,000 parts",
         [](const fs::path& c, const fs::path&, std::string&) { return put(c / "session.toml", repeated("a", 31000, ".") + " = 1\n"); },
         {restore + "1, column 65"}},
        {"a table header as deep",
         [](const fs::path& c, const fs::path&, std::string&) { return put(c / "session.toml", "[" + repeated("a", 31000, ".") + "]\n"); },
         {restore + "1, column 66"}},
        {"a FIFO",
         [](const fs::path& c, const fs::path&, std::string&) {
             ::mkfifo((c / "session.toml").c_str(), 0600);
             // A FIFO has no content to keep, so no survival check is made.
             return std::optional<std::string>();
         },
         {not_regular}},
        {"a link to a FIFO",
         [](const fs::path& c, const fs::path& x, std::string&) {
             ::mkfifo((x / "fifo").c_str(), 0600);
             // The FIFO lives in `extra`, outside the config folder, and only a link to it is
             // named session.toml.
             fs::create_symlink(x / "fifo", c / "session.toml");
             return std::optional<std::string>();
         },
         {not_regular}},
        {"a link to /dev/zero",
         [](const fs::path& c, const fs::path&, std::string&) {
             // Reading /dev/zero never ends, so the run must refuse it as not regular rather than
             // read it.
             fs::create_symlink("/dev/zero", c / "session.toml");
             return std::optional<std::string>();
         },
         {not_regular}},
        {"truncated",
         [](const fs::path& c, const fs::path&, std::string&) { return put(c / "session.toml", "queue = [\"/music/a.flac\", \"/music/b.fl"); },
         {restore + "1, column 39"}},
        {"binary",
         [](const fs::path& c, const fs::path&, std::string&) {
             // A fixed seed makes the 4096 bytes, and so the expected notice, the same on every
             // run.
             std::mt19937 random(19);
             std::string bytes(4096, '\0');
             for (char& b : bytes) b = static_cast<char>(random() & 0xFF);
             return put(c / "session.toml", bytes);
         },
         {not_utf8}},
        {"50 MB",
         [](const fs::path& c, const fs::path&, std::string&) {
             return put(c / "session.toml", "# " + std::string(50'000'000, 'x') + "\nvolume = \n");
         },
         {restore + "2, column 10"}},
        {"past 64 MiB",
         [](const fs::path& c, const fs::path&, std::string&) {
             write_file(c / "session.toml", "volume = 0.5\n");
             // Pads the file with zero bytes to 70 × 1,048,576 = 73,400,320 bytes. The padded
             // bytes are read back next, so it is those bytes that must survive.
             fs::resize_file(c / "session.toml", 70u << 20);
             return std::optional<std::string>(read_file(c / "session.toml"));
         },
         {"Could not read session: File too large (os error 27)"}},
        {"duplicate keys",
         [](const fs::path& c, const fs::path&, std::string&) { return put(c / "session.toml", "volume = 0.5\nvolume = 0.6\n"); },
         {restore + "2, column 10"}},
        {"wrong types",
         [](const fs::path& c, const fs::path&, std::string&) { return put(c / "session.toml", "queue = [\"/a.flac\"]\nmuted = \"yes\"\n"); },
         {restore + "2, column 9"}},
        {"invalid UTF-8",
         [](const fs::path& c, const fs::path&, std::string&) { return put(c / "session.toml", "queue = [\"/music/a\xFF.flac\"]\n"); },
         {not_utf8}},
        {"a directory named session.toml",
         [](const fs::path& c, const fs::path&, std::string&) {
             // A folder sits where the file should be, and a user file inside it must outlive the
             // run.
             fs::create_directory(c / "session.toml");
             return put(c / "session.toml" / "inside.txt", "mine\n");
         },
         {"Could not read session: Is a directory (os error 21)"}},
        {"a read-only file",
         [](const fs::path& c, const fs::path&, std::string&) {
             auto bytes = put(c / "session.toml", "volume = \"loud\"\n");
             // The permission bits become 0444, yet the expected notices list only the parse
             // error.
             fs::permissions(c / "session.toml", fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
             return bytes;
         },
         {restore + "1, column 10"}},
        {"a read-only folder",
         [](const fs::path& c, const fs::path&, std::string&) { return put(c / "session.toml", "volume = \"loud\"\n"); },
         {restore + "1, column 10", root ? "Read-only file system (os error 30)" : "Permission denied (os error 13)"},
         true},
        {"an immutable file",
         [](const fs::path& c, const fs::path&, std::string& skip) {
             auto bytes = put(c / "session.toml", "volume = 0.5\n");
             // Without the immutable attribute this case would test nothing, so it is skipped
             // rather than run.
             if (!chattr("+i", c / "session.toml")) skip = "no immutable files here";
             return bytes;
         },
         {"Could not save session: Operation not permitted (os error 1)"}},
        {"an immutable folder",
         [](const fs::path& c, const fs::path&, std::string& skip) {
             auto bytes = put(c / "session.toml", "volume = 0.5\n");
             // An immutable folder lets no file in it be created, renamed or removed, so any save
             // inside it fails.
             if (!chattr("+i", c)) skip = "no immutable folders here";
             return bytes;
         },
         {"Operation not permitted (os error 1)"}},
        {"a config folder that is a file",
         [](const fs::path& c, const fs::path&, std::string&) {
             // The config path itself becomes a regular file. Its bytes are looked for under the
             // case folder, which is the config's parent.
             fs::remove(c);
             return put(c, "not a folder\n");
         },
         {"Not a directory (os error 20)"}},
        {"a link to an unreadable file",
         [](const fs::path& c, const fs::path& x, std::string&) {
             auto bytes = put(x / "session.toml", "volume = \"loud\"\n");
             // The real file lies in `extra`. The survival check walks the config's parent, which
             // also covers `extra`.
             fs::create_symlink(x / "session.toml", c / "session.toml");
             return bytes;
         },
         {restore + "1, column 10"}},
        {"an older kept copy",
         [](const fs::path& c, const fs::path&, std::string&) {
             // An existing kept copy takes the usual kept name. The second test checks that it
             // stays untouched.
             write_file(c / "session-unreadable.toml", "older kept copy\n");
             return put(c / "session.toml", "volume = \"loud\"\n");
         },
         {restore + "1, column 10"}},
    };
}

// Every case is one run of the real binary on the short track, a few side by side; each must
// play, report in seven lines, and leave the user's bytes in the session file or a kept copy.
TEST_F(HeadlessRun, HostileSessionFiles) {
    const fs::path track = kFixtures / "short-44100.flac";
    const bool root = ::geteuid() == 0;
    // Five runs at a time. With all 20 cases present that makes four batches.
    constexpr std::size_t kAtOnce = 5;
    // `c` points into `cases`, which outlives every run, so moving Running values keeps it valid.
    struct Running {
        const HostileCase* c;
        fs::path config, extra;
        std::optional<std::string> bytes;
        std::vector<std::string> args;
        std::unique_ptr<ChildProcess> run;
    };
    const std::vector<HostileCase> cases = hostile_cases();
    std::vector<Running> runs;
    for (const HostileCase& c : cases) {
        const fs::path base = dir_ / ("case-" + std::to_string(runs.size()));
        // `config` and `extra` are siblings under `base`. Checks on config.parent_path() therefore
        // see both, including link targets and kept copies.
        Running r{&c, base / "config", base / "extra", {}, {}, {}};
        fs::create_directories(r.config);
        fs::create_directories(r.extra);
        std::string skip;
        r.bytes = c.make(r.config, r.extra, skip);
        if (!skip.empty()) {
            std::printf("%s: skipped, %s\n", c.name, skip.c_str());
            continue;
        }
        r.args = {kBinary, "--headless", "--config-dir", r.config.string(), track.string()};
        // In a new mount namespace, the script bind-mounts the config folder ($0) onto itself,
        // remounts it read-only, then execs the binary ("$@"). Only that child sees the folder
        // read-only.
        if (c.read_only_folder && root) {
            r.args.insert(r.args.begin(), {"/usr/bin/unshare", "-m", "/bin/sh", "-c",
                                           "mount --bind \"$0\" \"$0\" && mount -o remount,bind,ro \"$0\" && exec \"$@\"",
                                           r.config.string()});
        } else if (c.read_only_folder) {
            fs::permissions(r.config, fs::perms::owner_write, fs::perm_options::remove);
        }
        runs.push_back(std::move(r));
    }
    for (std::size_t first = 0; first < runs.size(); first += kAtOnce) {
        const std::size_t end = std::min(runs.size(), first + kAtOnce);
        // All children of a batch start before any is awaited, so they run side by side. Each one
        // uses its own folder.
        for (std::size_t i = first; i < end; ++i) runs[i].run = std::make_unique<ChildProcess>(runs[i].args);
        for (std::size_t i = first; i < end; ++i) {
            Running& r = runs[i];
            SCOPED_TRACE(r.c->name);
            const ProcessResult result = r.run->finish(60s);
            // Clears the immutable flags and restores the write bit before the checks and before
            // TearDown's remove_all. Entries that cannot be changed would otherwise block cleanup.
            // Results are ignored, since most cases never set a flag.
            chattr("-i", r.config);
            chattr("-i", r.config / "session.toml");
            if (r.c->read_only_folder && !root) fs::permissions(r.config, fs::perms::owner_write, fs::perm_options::add);
            EXPECT_EQ(result.exit_code, 0) << r.run->describe_end() << "\n" << result.err;
            // Exactly eight line feeds are required, so a notice's own line breaks must come out
            // escaped, never raw.
            EXPECT_EQ(std::count(result.out.begin(), result.out.end(), '\n'), 8) << result.out.substr(0, 400);
            // Any byte below 0x20 other than a line feed (escape, tab, carriage return) fails at
            // once. Raw bytes from a hostile file must not reach a terminal.
            for (unsigned char ch : result.out) ASSERT_TRUE(ch >= 0x20 || ch == '\n') << "raw byte " << int(ch);
            auto report = parse_report(result.out);
            EXPECT_EQ(report["played"], "true");
            EXPECT_EQ(session_notices(report["notices"]), r.c->notices) << report["notices"].substr(0, 400);
            // No temporary file may be left anywhere in the case folder, whether the save
            // succeeded or failed.
            EXPECT_EQ(temporary_files(r.config.parent_path()), 0u);
            if (r.bytes) {
                // The bytes count as kept if any regular file under the case folder still holds
                // them whole: the session file, a kept copy or a link's target.
                EXPECT_FALSE(holding(r.config.parent_path(), *r.bytes).empty()) << "the user's bytes are lost";
            }
            std::printf("%-32s exit %d, notices: %.100s\n", r.c->name, result.exit_code, report["notices"].c_str());
        }
    }
}

TEST_F(HeadlessRun, HostileSessionFilesLeaveAWorkingSessionBehind) {
    // The cases whose file could be replaced: afterwards session.toml is a regular file with the
    // run's queue (or, through a link, the link's target is), and the kept copies are all there.
    const fs::path track = kFixtures / "short-44100.flac";
    // Checked with rfind(queue_line, 0) == 0, a starts-with test: the saved session must open with
    // the queue of this run's single track.
    const std::string queue_line = "queue = [\"" + track.string() + "\"]\n";
    // `make` prepares the folder before the run, and `check` inspects it after the run exits.
    struct Kept {
        const char* name;
        std::function<void(const fs::path& c, const fs::path& x)> make;
        std::function<void(const fs::path& c, const fs::path& x)> check;
    };
    const std::vector<Kept> cases = {
        {"a FIFO", [](const fs::path& c, const fs::path&) { ::mkfifo((c / "session.toml").c_str(), 0600); },
         [](const fs::path& c, const fs::path&) { EXPECT_TRUE(fs::is_fifo(c / "session-unreadable.toml")); }},
        {"a link to /dev/zero", [](const fs::path& c, const fs::path&) { fs::create_symlink("/dev/zero", c / "session.toml"); },
         [](const fs::path& c, const fs::path&) {
             // The link itself was moved to the kept name and still points at /dev/zero. The
             // device behind it is untouched.
             EXPECT_EQ(fs::read_symlink(c / "session-unreadable.toml"), "/dev/zero");
             EXPECT_TRUE(fs::is_character_file("/dev/zero"));
         }},
        {"a link to a valid file kept in a dotfiles folder",
         [](const fs::path& c, const fs::path& x) {
             write_file(x / "vesnel.toml", "volume = 0.5\n");
             fs::create_symlink(x / "vesnel.toml", c / "session.toml");
         },
         [&](const fs::path& c, const fs::path& x) {
             // The link survives in place and the save went through it. The dotfiles target now
             // starts with the run's queue.
             EXPECT_EQ(fs::read_symlink(c / "session.toml"), x / "vesnel.toml");
             EXPECT_EQ(read_file(x / "vesnel.toml").rfind(queue_line, 0), 0u) << read_file(x / "vesnel.toml");
         }},
        {"an older kept copy",
         [](const fs::path& c, const fs::path&) {
             write_file(c / "session-unreadable.toml", "older kept copy\n");
             write_file(c / "session.toml", "volume = \"loud\"\n");
         },
         [](const fs::path& c, const fs::path&) {
             // The older kept copy is never overwritten. The new unreadable file takes the next
             // free name, with "-2" added.
             EXPECT_EQ(read_file(c / "session-unreadable.toml"), "older kept copy\n");
             EXPECT_EQ(read_file(c / "session-unreadable-2.toml"), "volume = \"loud\"\n");
         }},
    };
    // The four runs all start before any is awaited.
    std::vector<std::unique_ptr<ChildProcess>> runs;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        // Rebuilt the same way in the second loop, so both loops agree on each case's folder.
        const fs::path c = dir_ / std::to_string(i) / "config";
        const fs::path x = dir_ / std::to_string(i) / "extra";
        fs::create_directories(c);
        fs::create_directories(x);
        cases[i].make(c, x);
        runs.push_back(std::make_unique<ChildProcess>(
            std::vector<std::string>{kBinary, "--headless", "--config-dir", c.string(), track.string()}));
    }
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        const fs::path c = dir_ / std::to_string(i) / "config";
        const ProcessResult r = runs[i]->finish(30s);
        EXPECT_EQ(r.exit_code, 0) << r.err;
        // When session.toml is still a link, the case's own check judges it instead.
        if (!fs::is_symlink(c / "session.toml")) {
            EXPECT_TRUE(fs::is_regular_file(c / "session.toml"));
            EXPECT_EQ(read_file(c / "session.toml").rfind(queue_line, 0), 0u) << read_file(c / "session.toml");
        }
        cases[i].check(c, dir_ / std::to_string(i) / "extra");
    }
}

TEST_F(HeadlessRun, TwoRunsOnOneUnreadableFileKeepItsBytes) {
    const fs::path track = kFixtures / "short-44100.flac";
    const std::vector<std::string> notice{"Could not restore session: TOML parse error at line 2, column 10"};
    // 20 rounds in batches of four gives five batches of eight children each.
    constexpr int kRounds = 20;
    constexpr int kAtOnce = 4;  // rounds side by side, each in a folder of its own
    int survived = 0;
    int both_found_it = 0;  // rounds in which both runs read the unreadable file
    for (int first_round = 0; first_round < kRounds; first_round += kAtOnce) {
        struct Round {
            fs::path config;
            std::string broken;
            std::unique_ptr<ChildProcess> a, b;
        };
        std::vector<Round> rounds;
        for (int round = first_round; round < first_round + kAtOnce; ++round) {
            Round r{dir_ / std::to_string(round), "queue = [\"/precious/" + std::to_string(round) + ".flac\"]\nvolume = \"loud\"\n", {}, {}};
            fs::create_directories(r.config);
            write_file(r.config / "session.toml", r.broken);
            const std::vector<std::string> args{kBinary, "--headless", "--config-dir", r.config.string(), track.string()};
            // Both runs share one config folder and start back to back, so they race over the same
            // unreadable file.
            r.a = std::make_unique<ChildProcess>(args);
            r.b = std::make_unique<ChildProcess>(args);
            rounds.push_back(std::move(r));
        }
        for (Round& r : rounds) {
            SCOPED_TRACE(r.config.filename().string());
            int found = 0;
            for (ChildProcess* run : {r.a.get(), r.b.get()}) {
                const ProcessResult result = run->finish(30s);
                EXPECT_EQ(result.exit_code, 0) << result.err;
                // A run that started after the other had saved finds a fresh file; neither
                // run's save fails over the other's.
                const std::vector<std::string> notices = session_notices(parse_report(result.out)["notices"]);
                // A run that started after the other had saved may give no session notice at all.
                // Any notice it does give must be exactly the parse error.
                if (!notices.empty()) {
                    EXPECT_EQ(notices, notice);
                }
                found += notices == notice;
            }
            both_found_it += found == 2;
            // The broken bytes must exist in exactly one regular file, the first kept copy:
            // session.toml itself no longer holds them, and no duplicate copy was made.
            const std::vector<fs::path> kept = holding(r.config, r.broken);
            survived += !kept.empty();
            EXPECT_EQ(kept, std::vector<fs::path>{r.config / "session-unreadable.toml"});
            // A second kept copy would mean one run kept the other's freshly saved session as if
            // it were unreadable.
            EXPECT_FALSE(fs::exists(r.config / "session-unreadable-2.toml")) << "a fresh session was kept as if unreadable";
            EXPECT_EQ(temporary_files(r.config), 0u);
        }
    }
    std::printf("the original bytes survived in %d of %d rounds (both runs read the unreadable file in %d)\n",
                survived, kRounds, both_found_it);
}

TEST_F(HeadlessRun, ReportOfASessionWithATomlErrorAndAnEscapeByte) {
    // The escape byte sits where a value should start. "played=false" is 12 characters, so the
    // parse error points at column 13.
    write_file(dir_ / "config" / "session.toml", "played=false\x1b[31mRED\n");
    // Unlike the first test, this run uses the fixture's default config folder through argv().
    const ProcessResult r = run_process(argv({(kFixtures / "short-44100.flac").string()}), 30s);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    std::printf("%s", r.out.c_str());
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 8);
    // The escape byte must never reach the output raw.
    EXPECT_EQ(r.out.find('\x1b'), std::string::npos);
    // Inside the report, the notice spells the line feeds as \n and the escape byte as \x1b, then
    // gives the caret line. Twelve spaces put the caret under column 13.
    EXPECT_NE(r.out.find("\nnotices=Could not restore session: TOML parse error at line 1, column 13\\n"
                         "played=false\\x1b[31mRED\\n            ^\\n"),
              std::string::npos)
        << r.out;
    // The file is kept as it was.
    EXPECT_EQ(read_file(dir_ / "config" / "session-unreadable.toml"), "played=false\x1b[31mRED\n");
}

}  // namespace
}  // namespace vesnel::e2e
