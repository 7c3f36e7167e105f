/*
 * Builds a QueueList from the flat queue in kChunk-entry chunks, reusing each chunk of `previous`
 * that holds the same entry pointers at the same places and copying a new one otherwise.
 */
#include "engine/queue_list.h"

#include <algorithm>

namespace vesnel::engine {

QueueList::QueueList(const std::vector<SharedEntry>& entries, const QueueList& previous) : size_(entries.size()) {
    chunks_.reserve((entries.size() + kChunk - 1) / kChunk);
    for (std::size_t begin = 0; begin < entries.size(); begin += kChunk) {
        const std::size_t end = std::min(begin + kChunk, entries.size());
        const std::size_t k = begin / kChunk;
        if (k < previous.chunks_.size()) {
            const Chunk& old = *previous.chunks_[k];
            // Pointer identity decides, so a corrected entry renews its chunk. Appending 10
            // entries to 600 reuses chunks 0 and 1; chunk 2, now 98 entries long instead of 88, is
            // rebuilt.
            const bool same = old.size() == end - begin &&
                              std::equal(old.begin(), old.end(), entries.begin() + std::ptrdiff_t(begin),
                                         [](const SharedEntry& a, const SharedEntry& b) { return a.get() == b.get(); });
            if (same) {
                chunks_.push_back(previous.chunks_[k]);
                continue;
            }
        }
        chunks_.push_back(std::make_shared<const Chunk>(entries.begin() + std::ptrdiff_t(begin),
                                                        entries.begin() + std::ptrdiff_t(end)));
    }
}

}  // namespace vesnel::engine
