#pragma once

#include <memory>

#include "audio/output_backend.h"

namespace vesnel::audio {

// The PulseAudio backend: the server's default sink is the default device.
std::unique_ptr<OutputBackend> make_pulse_backend();

}  // namespace vesnel::audio
