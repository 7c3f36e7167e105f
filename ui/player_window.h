#pragma once
// PlayerWindow as C++ sees it: typed access to the root component's properties and callbacks,
// so that no other code spells their names. Everything here runs on the UI thread.

#include <QImage>
#include <QPointer>
#include <QQuickWindow>
#include <QString>
#include <QtQml/qqmlregistration.h>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>

#include "common/result.h"

class QQmlEngine;

namespace vesnel::ui {

class QueueModel;
class RowSelection;

// The values of repeat-mode, by name for the markup and the shell.
namespace RepeatMode {
Q_NAMESPACE
QML_ELEMENT
enum Value { Off = 0, All = 1, One = 2 };
Q_ENUM_NS(Value)
}  // namespace RepeatMode

// Selects the software scene graph and pins the Basic style, so the look does not depend on
// the machine. Call before the application object and any window exist.
void configure_toolkit();

// Readies an engine for the markup: the icon provider and the module's import path.
void prepare_engine(QQmlEngine& engine);

// A non-owning view of a live PlayerWindow. Cheap to copy; valid while the window lives, so
// hold a PlayerWindowHandle across event-loop turns and upgrade it for each use.
class PlayerWindow {
public:
    explicit PlayerWindow(QQuickWindow* window) : window_(window) {}

    QQuickWindow* window() const { return window_; }

    // ---- view flags (set by start-up and the view-mode switch) ----
    bool settings_open() const;
    void set_settings_open(bool open);
    bool compact() const;
    void set_compact(bool compact);
    bool pinned() const;
    void set_pinned(bool pinned);
    bool auto_float() const;
    void set_auto_float(bool auto_float);
    bool auto_float_armed() const;
    bool dark_mode() const;
    void set_dark_mode(bool dark);
    bool system_dark() const;
    // Makes the theme and the toolkit palette follow dark_mode() now.
    void apply_dark_mode();
    void set_version(const QString& version);

    // ---- what the engine reports (set by the snapshot applier only); the texts that follow
    // from these (the status word, the bottom line, the volume percentage, the rows' labels)
    // are kept up to date here ----
    void set_track_title(const QString& text);
    void set_track_artist(const QString& text);
    void set_track_album(const QString& text);
    void set_position_text(const QString& text);
    void set_duration_text(const QString& text);
    void set_progress(float progress);
    float progress() const;
    // The device pixels across the seek bar on show (full or mini player): a change of progress
    // by less than one of them moves nothing on screen. 0 when none shows.
    int seek_bar_pixels() const;
    // The same count for a reader on another thread (the engine's publisher): kept up to date by
    // the UI thread, valid as long as it is held.
    std::shared_ptr<const std::atomic<int>> seek_bar_pixel_count() const;
    void set_current_index(int index);
    void set_playing(bool playing);
    void set_volume(float volume);
    void set_muted(bool muted);
    void set_shuffle(bool shuffle);
    void set_repeat_mode(RepeatMode::Value mode);
    void set_status_text(const QString& text);
    void set_status_is_info(bool info);
    void set_scanning(bool scanning);
    void set_cover(bool has_cover, const QImage& cover_art);
    // Replaces the queue model; the window takes ownership and drops the previous model.
    void set_queue(std::unique_ptr<QueueModel> model);
    // The window's queue model, made (empty) when it has none; the window owns it.
    QueueModel& queue_model();
    // The current model's row count (0 without one).
    int queue_rows() const;

    // ---- the user interface's own ----
    // The selected row's owner, through which every change of it goes.
    RowSelection& selection() const;
    int selected_index() const;
    // Picks a row as a click on it does.
    void set_selected_index(int index);

    // ---- callbacks; a later install replaces an earlier one, and a callback without a
    // handler does nothing. Handlers are dropped with the window. ----
    void on_action(std::function<void(const QString& key)> handler);
    void on_set_view_mode(std::function<void(bool dark, bool compact, bool pinned, bool auto_float)> handler);
    void on_set_volume(std::function<void(float value)> handler);
    void on_seek_to(std::function<void(float fraction)> handler);
    void on_play_row(std::function<void(int row)> handler);
    void on_remove_row(std::function<void(int row)> handler);
    void on_move_row(std::function<void(int from, int to)> handler);
    void on_clear_queue(std::function<void()> handler);
    void on_add_files(std::function<void()> handler);
    void on_add_folder(std::function<void()> handler);
    void on_drag_window(std::function<void()> handler);
    // Invokes set-view-mode as the view controls do (its handler, when one is installed).
    void request_view_mode(bool dark, bool compact, bool pinned, bool auto_float);

private:
    QQuickWindow* window_;
};

// The weak handle: what callbacks, timers and posted work keep. Copy it on any thread (the
// engine posts with it); upgrade it only on the UI thread.
class PlayerWindowHandle {
public:
    PlayerWindowHandle() = default;
    explicit PlayerWindowHandle(QQuickWindow* window) : window_(window) {}
    // The window, or nothing once it is gone.
    std::optional<PlayerWindow> upgrade() const;

private:
    QPointer<QQuickWindow> window_;
};

// Creates PlayerWindow (hidden, at its preferred size), with the window font and icon,
// system-dark as given (the desktop's scheme, read by the caller; true when it is unknown) and
// the theme copied from dark-mode. Destroy it before the engine. Fails with the toolkit's error
// text, or with a text naming what the markup lacks of the properties, signals and functions
// used here, or its first warning while it was made.
Result<std::unique_ptr<QQuickWindow>> create_player_window(QQmlEngine& engine, bool system_dark = true);

}  // namespace vesnel::ui
