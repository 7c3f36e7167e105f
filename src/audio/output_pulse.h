#pragma once
// The PulseAudio backend. The server's default sink is the default device; its sink name is
// the device name and its sample spec the device's default configuration.
//
// open_default_output (engine thread; blocks for a few server round trips, at most a few
// seconds on a server that hangs): connects a context of its own on a main loop thread of its
// own ("rovu-output"), reads the default sink and opens a playback stream on it in the sink's
// own format and channel map. u8, s16, s32 and float32 sinks play as U8, I16, I32 and F32 (a
// byte-swapped sink in the native order); 24-bit sinks are refused as "i24", A-law and mu-law
// as "alaw" and "ulaw". No server, or no default sink, is "No audio output device. Connect
// speakers or headphones."; any failure leaves no thread behind. Dropping the handle
// disconnects, stops and joins the loop thread before it returns.
//
// The stream keeps about a second queued in the server, so its loop thread wakes a few times a
// second, when the server asks for more, and then writes all that the ring holds. It acts on
// the shared state when the engine wakes it (OutputStream::wake): corked while `paused`,
// flushed on a new `generation`, and on a new gain or `muted` what is queued is written again
// from the ring's own samples. It publishes the play cursor by what the server reports as
// heard, with the frames queued behind it, and counts `underruns` when frames came late with
// the server nearly out of them. A stream or context that fails afterwards (server killed,
// sink removed) runs the error callback.
//
// default_output_name (engine thread; no round trip): the backend keeps a context of its own on
// its own loop thread ("rovu-pa-watch"), started by the first open and again after the server
// went away, subscribed to the server's changes; the answer is the default sink the server
// named last. Only while it has no answer yet does it wait, at most 150 ms; nothing, at once,
// when there is no server.

#include <cstdint>
#include <memory>
#include <optional>

#include "audio/output_backend.h"

namespace vesnel::audio {

// The PulseAudio backend: the server's default sink is the default device.
std::unique_ptr<OutputBackend> make_pulse_backend();

// Engine thread. The stream latency the server reports for an output opened by this backend
// (what is written but not yet heard); nothing for other outputs or when not known yet.
std::optional<std::uint64_t> output_latency_usec(const OutputHandle& output);

// Any thread. How often the server ran out of this output's data in the middle of playback
// (more came after the gap; the end of the music is not counted): a diagnostic; nothing for
// outputs of other backends.
std::optional<std::uint64_t> output_server_underflows(const OutputHandle& output);

}  // namespace vesnel::audio
