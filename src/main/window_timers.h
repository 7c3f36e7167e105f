#pragma once
// The two timers that end a windowed run by themselves: the snapshot timer renders the window
// into an image file 2 s after start, the quit timer just ends the run. Both ask the UI event
// loop to quit; the run then stops the engine as after a closed window. UI thread only.

#include <QImage>
#include <filesystem>

#include "common/result.h"
#include "ui/player_window.h"

namespace vesnel::shell {

// Writes `image` to `path`: PNG for png, JPEG of quality 75 for jpg and jpeg (case-insensitive).
// Any other image extension creates (or truncates) the file and then fails, as no encoder is
// offered for it; an extension that names no image format, or none, fails with nothing created.
// Only a regular file, a new one, or a pipe that has a reader is written: anything else at the
// path (a pipe nobody reads, a device, a folder) fails at once, never waiting on it. A pipe's
// reader is waited for while it reads; one that leaves before the end fails the write.
Result<void> write_image_file(const QImage& image, const std::filesystem::path& path);

// Where a failed snapshot's error text goes: the path with its extension replaced by
// "error.txt" (shot.png and shot both give shot.error.txt).
std::filesystem::path snapshot_error_path(const std::filesystem::path& path);

// The snapshot timer's body: renders the window (when it still exists) into `path`, writes any
// error's text to the error file instead (as the picture, a regular file, a new one or a pipe
// that has a reader; a failure of that write is ignored), then quits.
void write_window_snapshot(const std::filesystem::path& path, const ui::PlayerWindowHandle& window);

// The quit timer's body.
void quit_after_seconds();

// Arms the snapshot timer: write_window_snapshot 2 s from now.
void start_snapshot_timer(std::filesystem::path path, ui::PlayerWindowHandle window);

// Arms the quit timer: quit_after_seconds once `seconds` (finite, above 0, rounded to whole
// nanoseconds) have passed. A delay longer than the timer's range is waited out in steps;
// one beyond the clock's range never fires.
void start_quit_timer(double seconds);

}  // namespace vesnel::shell
