/*
 * Turns the commands a platform part sends into short texts a test can compare, and collects them
 * from a real channel. CommandRecorder owns both ends of that channel and hands `sender` to the
 * code under test. take drains whatever has arrived, texts runs the result through describe, and
 * until_scans_end keeps the event loop turning while it drains, so commands sent from queued work
 * arrive.
 */
#pragma once
// The commands a platform part sent, read back from the receiving end of a real channel and
// written as short texts ("SeekBy 5", "MoveEntry 0 0") so a table of cases can name them.

#include <chrono>
#include <sstream>
#include <string>
#include <vector>

#include "engine/channel.h"
#include "engine/records.h"
#include "support/poll.h"
#include "support/quick_harness.h"

namespace vesnel::testing {

// Gives one line of text per command: the type's name, then its fields separated by spaces.
inline std::string describe(const engine::EngineCommand& command) {
    namespace cmd = engine::cmd;
    std::ostringstream out;
    // std::visit calls the lambda with the alternative the variant holds, and the if-constexpr
    // chain writes the matching branch. For example, MoveEntry with from 1 and to 2 becomes
    // "MoveEntry 1 2".
    std::visit(
        [&out](const auto& c) {
            using T = std::decay_t<decltype(c)>;
            if constexpr (std::is_same_v<T, cmd::TogglePlayPause>) out << "TogglePlayPause";
            else if constexpr (std::is_same_v<T, cmd::Stop>) out << "Stop";
            else if constexpr (std::is_same_v<T, cmd::Next>) out << "Next";
            else if constexpr (std::is_same_v<T, cmd::Previous>) out << "Previous";
            else if constexpr (std::is_same_v<T, cmd::PlayAt>) out << "PlayAt " << c.index;
            else if constexpr (std::is_same_v<T, cmd::SeekBy>) out << "SeekBy " << c.delta;
            else if constexpr (std::is_same_v<T, cmd::ChangeVolume>) out << "ChangeVolume " << c.delta;
            else if constexpr (std::is_same_v<T, cmd::ToggleMute>) out << "ToggleMute";
            else if constexpr (std::is_same_v<T, cmd::ToggleShuffle>) out << "ToggleShuffle";
            else if constexpr (std::is_same_v<T, cmd::CycleRepeat>) out << "CycleRepeat";
            else if constexpr (std::is_same_v<T, cmd::RemoveAt>) out << "RemoveAt " << c.index;
            else if constexpr (std::is_same_v<T, cmd::MoveEntry>) out << "MoveEntry " << c.from << " " << c.to;
            else if constexpr (std::is_same_v<T, cmd::ClearQueue>) out << "ClearQueue";
            else if constexpr (std::is_same_v<T, cmd::ScanActivity>) out << "ScanActivity " << c.active;
            else if constexpr (std::is_same_v<T, cmd::AddTracks>) out << "AddTracks " << c.entries.size() << " " << c.play_first;
            else if constexpr (std::is_same_v<T, cmd::SetStatus>) out << "SetStatus " << c.text;
            else if constexpr (std::is_same_v<T, cmd::WindowSize>) out << "WindowSize " << c.width << " " << c.height;
            else if constexpr (std::is_same_v<T, cmd::SetViewFlags>)
                out << "SetViewFlags " << c.compact << c.pinned << c.auto_float << c.dark_mode;
            else out << "command " << engine::EngineCommand(c).index();
        },
        command);
    return out.str();
}

// A command channel whose receiving end the test reads.
struct CommandRecorder {
    // Declared before `sender` so the reference below binds to a member that is already built.
    std::pair<engine::CommandSender, engine::CommandReceiver> channel = engine::make_channel<engine::EngineCommand>();
    engine::CommandSender& sender = channel.first;

    // Everything sent so far.
    std::vector<engine::EngineCommand> take() {
        std::vector<engine::EngineCommand> out;
        // try_recv does not wait: the loop stops at the first status other than Value, so take
        // returns an empty vector when nothing is queued.
        engine::EngineCommand c;
        while (channel.second.try_recv(c) == engine::RecvStatus::Value) out.push_back(std::move(c));
        return out;
    }
    std::vector<std::string> texts() {
        std::vector<std::string> out;
        for (const auto& c : take()) out.push_back(describe(c));
        return out;
    }
    // Runs the event loop and collects commands until `count` scan jobs have ended (their
    // closing ScanActivity false) or 10 s have passed.
    std::vector<engine::EngineCommand> until_scans_end(int count) {
        std::vector<engine::EngineCommand> out;
        int ended = 0;
        // Checks every 5 ms for up to 10 s and runs the event loop between checks. The result of
        // poll_until is ignored, so after a timeout the caller gets whatever arrived and its own
        // count check fails.
        poll_until(
            [&] {
                for (auto& c : take()) {
                    // Only ScanActivity with active false counts as a job's end; the opening
                    // ScanActivity true is collected but not counted.
                    if (auto* a = std::get_if<engine::cmd::ScanActivity>(&c); a && !a->active) ++ended;
                    out.push_back(std::move(c));
                }
                // Commands that came in the same batch after the last counted end are kept too.
                return ended >= count;
            },
            std::chrono::seconds(10), std::chrono::milliseconds(5), run_event_loop);
        return out;
    }
};

}  // namespace vesnel::testing
