#include "audio/output_callbacks.h"

#include <utility>

namespace vesnel::audio {

void output_error_callback(ErrorCallbackState& state) {
    state.shared->device_changed.store(true);
}

namespace {

template <class T>
class TypedCallbacks final : public OutputCallbacks {
public:
    TypedCallbacks(RingConsumer<T> consumer, const std::shared_ptr<SharedOutputState>& shared,
                   std::size_t channels)
        : OutputCallbacks(shared), data_{std::move(consumer), shared, channels} {}

    std::size_t sample_bytes() const override { return sizeof(T); }
    void data(void* buffer, std::size_t samples) override {
        output_data_callback(data_, static_cast<T*>(buffer), samples);
    }

private:
    DataCallbackState<T> data_;
};

}  // namespace

OutputPipe make_output_pipe(OutputFormat format, std::size_t channels, std::uint32_t rate,
                            const std::shared_ptr<SharedOutputState>& shared) {
    return visit_format(format, [&]<class T>(std::type_identity<T>) {
        auto [producer, consumer] = new_sample_ring<T>(ring_capacity_for_rate(rate));
        return OutputPipe{
            AnyProducer(std::move(producer)),
            std::make_unique<TypedCallbacks<T>>(std::move(consumer), shared, channels > 0 ? channels : 1)};
    });
}

}  // namespace vesnel::audio
