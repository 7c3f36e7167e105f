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
    TypedCallbacks(OutputFormat format, RingConsumer<T> consumer,
                   const std::shared_ptr<SharedOutputState>& shared, std::size_t channels)
        : OutputCallbacks(shared), format_(format), data_{std::move(consumer), shared, channels} {}

    OutputFormat format() const override { return format_; }
    std::size_t channels() const override { return data_.channels; }
    std::size_t sample_bytes() const override { return sizeof(T); }
    void data(void* buffer, std::size_t samples) override {
        output_data_callback(data_, static_cast<T*>(buffer), samples);
    }

private:
    const OutputFormat format_;
    DataCallbackState<T> data_;
};

}  // namespace

OutputPipe make_output_pipe(OutputFormat format, std::size_t channels, std::uint32_t rate,
                            const std::shared_ptr<SharedOutputState>& shared) {
    return visit_format(format, [&]<class T>(std::type_identity<T>) {
        auto [producer, consumer] = new_sample_ring<T>(ring_capacity_for_rate(rate));
        return OutputPipe{
            AnyProducer(std::move(producer)),
            std::make_unique<TypedCallbacks<T>>(format, std::move(consumer), shared,
                                                channels > 0 ? channels : 1)};
    });
}

}  // namespace vesnel::audio
