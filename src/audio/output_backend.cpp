/*
 * Engine-thread side of an output's ring: each function reaches the producer through std::visit,
 * so one lambda body serves every device sample type held in the variant.
 */
#include "audio/output_backend.h"

#include <variant>

#include "audio/sample_convert.h"

namespace vesnel::audio {

std::size_t free_slots(OutputHandle& output) {
    return std::visit([](auto& producer) { return producer.free_slots(); }, output.producer);
}

bool ring_holds_frames(OutputHandle& output) {
    // Fewer free slots than the capacity means at least one pushed slot has not yet been taken by
    // the stream.
    return std::visit([](auto& producer) { return producer.free_slots() < producer.capacity(); }, output.producer);
}

void push_frames(OutputHandle& output, std::uint64_t generation, std::uint64_t segment,
                 std::uint64_t first_frame, const StereoFrame* frames, std::size_t count) {
    const bool mono = output.channels == 1;
    std::visit(
        [&](auto& producer) {
            using T = ProducerSampleOf<decltype(producer)>;
            RingSlot<T> slot;
            // Generation and segment stay the same for the whole call, so only the frame number
            // and samples change per push.
            slot.generation = generation;
            slot.segment = segment;
            for (std::size_t i = 0; i < count; ++i) {
                float left = frames[i].left;
                float right = frames[i].right;
                // A one-channel device gets the average in both samples, e.g. 0.6 and 0.2 become
                // 0.4 and 0.4.
                if (mono) left = right = (left + right) * 0.5f;
                slot.frame = first_frame + i;
                slot.samples[0] = push_sample<T>(left);
                slot.samples[1] = push_sample<T>(right);
                producer.push(slot);
            }
        },
        output.producer);
}

}  // namespace vesnel::audio
