#pragma once
// Which ring frame went to which device frame, for a stream whose device buffer is long enough
// that what it wrote last is not what is heard now. Device frames are counted from the
// stream's start; consecutive frames of one segment form a run, so a track that plays through
// is one entry. Stream thread only. Fixed capacity, allocated once: when it is full the oldest
// run is forgotten, which only costs the cursor of frames that old.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "audio/shared_output_state.h"

namespace vesnel::audio {

class PlayedRuns {
public:
    explicit PlayedRuns(std::size_t capacity = 256) : runs_(capacity > 0 ? capacity : 1) {}

    // Device frame `index` (later than every index noted before) carried ring frame `cursor`.
    void note(std::uint64_t index, const PlayCursor& cursor) {
        if (size_ > 0) {
            Run& last = runs_[slot(size_ - 1)];
            if (last.start + last.count == index && last.first.generation == cursor.generation &&
                last.first.segment == cursor.segment && last.first.frame + last.count == cursor.frame) {
                ++last.count;
                return;
            }
        }
        if (size_ == runs_.size()) {
            head_ = slot(1);
            --size_;
        }
        runs_[slot(size_)] = Run{index, 1, cursor};
        ++size_;
    }

    struct Found {
        PlayCursor cursor;                       // the ring frame at that device frame
        std::uint64_t ahead = 0;                 // frames of its run written after it
        std::optional<std::uint64_t> next_run;   // device index where a later run begins
    };

    // The ring frame written at device frame `index`; nothing for a frame never noted (not yet
    // written, silenced, or forgotten).
    std::optional<Found> at(std::uint64_t index) const {
        for (std::size_t i = size_; i-- > 0;) {
            const Run& r = runs_[slot(i)];
            if (index < r.start) continue;
            if (index >= r.start + r.count) return std::nullopt;
            Found f;
            f.cursor = r.first;
            f.cursor.frame += index - r.start;
            f.ahead = r.start + r.count - 1 - index;
            if (i + 1 < size_) f.next_run = runs_[slot(i + 1)].start;
            return f;
        }
        return std::nullopt;
    }

    // Where the first run that begins after device frame `index` begins; nothing when none
    // does.
    std::optional<std::uint64_t> next_start(std::uint64_t index) const {
        for (std::size_t i = 0; i < size_; ++i) {
            const Run& r = runs_[slot(i)];
            if (r.start > index) return r.start;
        }
        return std::nullopt;
    }

    // Forgets the runs that end before device frame `index`.
    void forget_before(std::uint64_t index) {
        while (size_ > 0 && runs_[head_].start + runs_[head_].count <= index) {
            head_ = slot(1);
            --size_;
        }
    }

    std::size_t size() const { return size_; }

private:
    struct Run {
        std::uint64_t start = 0;  // device frame of its first frame
        std::uint64_t count = 0;
        PlayCursor first;         // the ring frame at `start`; the others follow one by one
    };
    std::size_t slot(std::size_t i) const { return (head_ + i) % runs_.size(); }

    std::vector<Run> runs_;
    std::size_t head_ = 0;
    std::size_t size_ = 0;
};

}  // namespace vesnel::audio
