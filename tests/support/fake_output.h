#pragma once
// An in-process output device for deterministic engine tests. The test clocks it by hand:
// pull() runs the real data callback over a buffer of the device's sample type and hands back
// what the device received. Its default device can be renamed, removed or made to fail, and
// its error callback fired. Thread-safe: the engine thread opens and drops streams while the
// test thread pulls.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "audio/output_backend.h"

namespace vesnel::testing {

struct FakeDevice {
    std::string name = "fake";
    audio::OutputFormat format = audio::OutputFormat::F32;
    std::size_t channels = 2;
    std::uint32_t rate = 48000;
};

class FakeOutputBackend;

// Shared between the backend (which the engine owns) and the test.
class FakeOutputControl {
public:
    // The default device; nothing means "no device".
    void set_default(std::optional<FakeDevice> device);
    // Make every later open fail with `text` (nothing: opens succeed again).
    void set_open_error(std::optional<std::string> text);
    // Make default_output_name() answer nothing while a device is present.
    void set_name_unreadable(bool unreadable);

    // True while an output opened by the engine is alive.
    bool stream_open() const;
    std::size_t open_count() const;  // successful opens so far
    std::optional<FakeDevice> open_device() const;

    // Runs the real data callback over a buffer of `frames` frames and returns the samples the
    // device received, interleaved, converted to float by the type's to-float rule. Without an
    // open stream it returns an empty vector.
    std::vector<float> pull(std::size_t frames);
    // The same, returning the raw device buffer bytes.
    std::vector<std::uint8_t> pull_raw(std::size_t frames);
    // Calls the open stream's error callback (as a device loss would).
    void fire_error();
    // How often the engine woke a stream (OutputStream::wake) so far; the fake pulls only by
    // hand and otherwise ignores it.
    std::size_t wake_count() const;
    void note_wake();

private:
    friend class FakeOutputBackend;
    struct Stream;
    mutable std::mutex mutex_;
    std::optional<FakeDevice> device_ = FakeDevice{};
    std::optional<std::string> open_error_;
    bool name_unreadable_ = false;
    std::size_t open_count_ = 0;
    std::size_t wake_count_ = 0;
    std::shared_ptr<Stream> stream_;  // the live stream, if any
};

class FakeOutputBackend final : public audio::OutputBackend {
public:
    explicit FakeOutputBackend(std::shared_ptr<FakeOutputControl> control);
    Result<audio::OutputHandle> open_default_output(std::shared_ptr<audio::SharedOutputState> shared) override;
    std::optional<std::string> default_output_name() override;

private:
    std::shared_ptr<FakeOutputControl> control_;
};

}  // namespace vesnel::testing
