/*
 * Each callback turns into at most one engine command, and the result of every send is discarded.
 * Negative row indexes are filtered out here before any cast to std::size_t.
 */
#include "main/ui_callbacks.h"


namespace vesnel::shell {

void handle_action(engine::CommandSender& sender, std::string_view key) {
    if (key == "toggle") {
        (void)sender.send(engine::cmd::TogglePlayPause{});
    } else if (key == "stop") {
        (void)sender.send(engine::cmd::Stop{});
    } else if (key == "next") {
        (void)sender.send(engine::cmd::Next{});
    } else if (key == "previous") {
        (void)sender.send(engine::cmd::Previous{});
    } else if (key == "mute") {
        (void)sender.send(engine::cmd::ToggleMute{});
    } else if (key == "shuffle") {
        (void)sender.send(engine::cmd::ToggleShuffle{});
    } else if (key == "repeat") {
        (void)sender.send(engine::cmd::CycleRepeat{});
    }
}

void on_set_volume(engine::CommandSender& sender, float value) { (void)sender.send(engine::cmd::SetVolume{value}); }

void on_seek_to(engine::CommandSender& sender, float fraction) {
    (void)sender.send(engine::cmd::SeekFraction{fraction});
}

void on_play_row(engine::CommandSender& sender, int row) {
    // The check must come before the cast, since std::size_t(-1) wraps to the largest index: on a
    // 64-bit size_t, row -1 would become 18446744073709551615.
    if (row >= 0) (void)sender.send(engine::cmd::PlayAt{std::size_t(row)});
}

void on_remove_row(engine::CommandSender& sender, int row) {
    if (row >= 0) (void)sender.send(engine::cmd::RemoveAt{std::size_t(row)});
}

void on_move_row(engine::CommandSender& sender, int from, int to) {
    // Both ends must be non-negative; a single negative end drops the whole move.
    if (from >= 0 && to >= 0) (void)sender.send(engine::cmd::MoveEntry{std::size_t(from), std::size_t(to)});
}

void on_clear_queue(engine::CommandSender& sender) { (void)sender.send(engine::cmd::ClearQueue{}); }

void on_add_music(const ui::PlayerWindowHandle& handle, platform::Pickers& pickers, bool folder,
                  const engine::CommandSender& sender) {
    // The handle is upgraded only for this statement, so the window object lives just until the
    // picker request returns.
    if (std::optional<ui::PlayerWindow> window = handle.upgrade()) pickers.request_add_dialog(*window, folder, sender);
}

}  // namespace vesnel::shell
