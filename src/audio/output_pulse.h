#pragma once
// The PulseAudio backend. The server's default sink is the default device; its sink name is
// the device name and its sample spec the device's default configuration.
//
// open_default_output (engine thread; blocks for a few server round trips): connects a
// context of its own on a main loop thread of its own ("vesnel-output"), reads the default
// sink and opens a playback stream on it in the sink's own format and channel map, with a
// buffer of about 40 ms. u8, s16, s32 and float32 sinks play as U8, I16, I32 and F32 (a
// byte-swapped sink in the native order); 24-bit sinks are refused as "i24", A-law and mu-law
// as "alaw" and "ulaw". No server, or no default sink, is "No audio output device. Connect
// speakers or headphones."; any failure leaves no thread behind. The stream's write requests
// run the data callback on the loop thread, exactly the bytes asked for; a stream or context
// that fails afterwards (server killed, sink removed) runs the error callback. Dropping the
// handle disconnects, stops and joins the loop thread before it returns.
//
// default_output_name (engine thread; one round trip, bounded): asks the server through a
// context that the backend keeps on its own loop thread ("vesnel-pa-watch"), made on first
// use and again after the server went away; nothing, at once, when there is no server.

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

// Any thread. How often the server ran out of this output's data (the loop thread was late,
// as on an overloaded machine): a diagnostic; nothing for outputs of other backends.
std::optional<std::uint64_t> output_server_underflows(const OutputHandle& output);

}  // namespace vesnel::audio
