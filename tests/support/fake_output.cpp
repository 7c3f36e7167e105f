/*
 * Provides a fake output backend plus the control a test holds over it. open_default_output reads
 * the control's device settings under its mutex. It builds the real output pipe for that device
 * and stores the pipe's callbacks in a Stream held by the control. The engine gets a handle whose
 * FakeStream clears that Stream when destroyed. The test drives the callbacks by hand through
 * pull_raw, pull or fire_error, all under the same mutex, so an open or a drop on the engine
 * thread cannot run during a pull.
 */
#include "support/fake_output.h"

#include <cstring>
#include <functional>
#include <utility>

#include "audio/output_callbacks.h"

namespace vesnel::testing {

// The device is copied at open, so a later set_default leaves a live stream's format and channel
// count unchanged.
struct FakeOutputControl::Stream {
    FakeDevice device;
    std::unique_ptr<audio::OutputCallbacks> callbacks;
};

namespace {

// The engine's side of a fake stream: dropping it ends the stream under the control's lock,
// so it never disappears in the middle of a pull.
class FakeStream final : public audio::OutputStream {
public:
    FakeStream(std::shared_ptr<FakeOutputControl> control, std::function<void()> on_drop)
        : control_(std::move(control)), on_drop_(std::move(on_drop)) {}
    void wake() override { control_->note_wake(); }
    // The drop action runs here, when the engine releases its handle.
    ~FakeStream() override { on_drop_(); }

private:
    std::shared_ptr<FakeOutputControl> control_;  // keeps the control alive for on_drop_
    std::function<void()> on_drop_;
};

}  // namespace

void FakeOutputControl::set_default(std::optional<FakeDevice> device) {
    std::lock_guard lock(mutex_);
    device_ = std::move(device);
}

void FakeOutputControl::set_open_error(std::optional<std::string> text) {
    std::lock_guard lock(mutex_);
    open_error_ = std::move(text);
}

void FakeOutputControl::set_name_unreadable(bool unreadable) {
    std::lock_guard lock(mutex_);
    name_unreadable_ = unreadable;
}

bool FakeOutputControl::stream_open() const {
    std::lock_guard lock(mutex_);
    return stream_ != nullptr;
}

std::size_t FakeOutputControl::open_count() const {
    std::lock_guard lock(mutex_);
    return open_count_;
}

std::optional<FakeDevice> FakeOutputControl::open_device() const {
    std::lock_guard lock(mutex_);
    if (!stream_) return std::nullopt;
    return stream_->device;
}

std::vector<std::uint8_t> FakeOutputControl::pull_raw(std::size_t frames) {
    std::lock_guard lock(mutex_);
    if (!stream_) return {};
    // For example, 1 frame on a six-channel I32 device is 6 samples of 4 bytes: 24 bytes, held in
    // 3 eight-byte elements. With 3 mono U8 frames, (3+7)/8 gives 1 element.
    const std::size_t samples = frames * stream_->device.channels;
    const std::size_t width = stream_->callbacks->sample_bytes();
    // 8-byte elements keep the buffer aligned for every sample type.
    std::vector<std::uint64_t> buffer((samples * width + 7) / 8);
    stream_->callbacks->data(buffer.data(), samples);
    std::vector<std::uint8_t> bytes(samples * width);
    // Zero frames leave bytes empty, and the copy is skipped because data() may then be null.
    if (!bytes.empty()) std::memcpy(bytes.data(), buffer.data(), bytes.size());
    return bytes;
}

std::vector<float> FakeOutputControl::pull(std::size_t frames) {
    audio::OutputFormat format;
    {
        std::lock_guard lock(mutex_);
        // The lock is released before pull_raw, which takes the same non-recursive mutex. If the
        // stream is dropped in between, pull_raw returns nothing and so does this.
        if (!stream_) return {};
        format = stream_->device.format;
    }
    const std::vector<std::uint8_t> bytes = pull_raw(frames);
    return audio::visit_format(format, [&]<class T>(std::type_identity<T>) {
        // Built once per sample type T; the device's format picks which runs. Each sample is
        // copied out with memcpy because the byte vector gives no alignment for T.
        std::vector<float> out(bytes.size() / sizeof(T));
        for (std::size_t i = 0; i < out.size(); ++i) {
            T s;
            std::memcpy(&s, bytes.data() + i * sizeof(T), sizeof(T));
            out[i] = audio::sample_to_float(s);
        }
        return out;
    });
}

void FakeOutputControl::note_wake() {
    std::lock_guard lock(mutex_);
    ++wake_count_;
}

std::size_t FakeOutputControl::wake_count() const {
    std::lock_guard lock(mutex_);
    return wake_count_;
}

void FakeOutputControl::fire_error() {
    std::lock_guard lock(mutex_);
    // The error callback runs while the mutex is held.
    if (stream_) stream_->callbacks->error();
}

FakeOutputBackend::FakeOutputBackend(std::shared_ptr<FakeOutputControl> control)
    : control_(std::move(control)) {}

Result<audio::OutputHandle> FakeOutputBackend::open_default_output(
    std::shared_ptr<audio::SharedOutputState> shared) {
    FakeOutputControl& c = *control_;
    std::lock_guard lock(c.mutex_);
    // The checks run in order: forced error, then missing device, then zero channels. Each returns
    // before open_count_ is raised, so only successful opens are counted.
    if (c.open_error_) return fail(*c.open_error_);
    if (!c.device_) return fail("No audio output device. Connect speakers or headphones.");
    const FakeDevice device = *c.device_;
    if (device.channels == 0) return fail("Output device reports no channels");

    audio::OutputPipe pipe = audio::make_output_pipe(device.format, device.channels, device.rate, shared);
    auto stream = std::make_shared<FakeOutputControl::Stream>(
        FakeOutputControl::Stream{device, std::move(pipe.callbacks)});
    // A previous stream is replaced here. Its later drop leaves this one alone because of the weak
    // comparison below.
    c.stream_ = stream;
    ++c.open_count_;

    audio::OutputHandle handle;
    handle.format = device.format;
    handle.producer = std::move(pipe.producer);
    handle.device_name = c.name_unreadable_ ? std::string() : device.name;
    std::weak_ptr<FakeOutputControl::Stream> weak = stream;
    // The raw control pointer stays valid while the drop can run, because FakeStream holds
    // control_. The stream is cleared only if it is still the current one. Example: open A, open
    // B, drop A: B remains.
    handle.stream = std::make_unique<FakeStream>(control_, [control = control_.get(), weak] {
        // Declared before the lock guard, so the Stream and its callbacks are destroyed after the
        // mutex is released.
        std::shared_ptr<FakeOutputControl::Stream> dropped;
        std::lock_guard drop_lock(control->mutex_);
        if (control->stream_ == weak.lock()) dropped = std::move(control->stream_);
    });
    handle.channels = device.channels;
    handle.sample_rate = device.rate;
    return handle;
}

std::optional<std::string> FakeOutputBackend::default_output_name() {
    std::lock_guard lock(control_->mutex_);
    // Both no device and an unreadable name give nullopt.
    if (!control_->device_ || control_->name_unreadable_) return std::nullopt;
    return control_->device_->name;
}

}  // namespace vesnel::testing
