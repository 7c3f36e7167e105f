#pragma once
// The queue as a snapshot carries it: the entries in fixed-size chunks that are never changed
// once made, shared by the engine and every snapshot and window that holds the list. A list
// made after an edit shares every chunk the edit left as it was, so appending a batch to a long
// queue costs the batch, not the queue, and comparing two lists costs a pointer per entry.

#include <cstddef>
#include <memory>
#include <vector>

namespace vesnel::engine {

struct QueueEntry;
// A queued entry as the engine holds it: never changed once queued (a correction makes a new
// one), so the engine's queue, the snapshots and the window's rows share it.
using SharedEntry = std::shared_ptr<const QueueEntry>;

class QueueList {
public:
    static constexpr std::size_t kChunk = 256;  // entries per chunk; only the last one is shorter
    using Chunk = std::vector<SharedEntry>;

    QueueList() = default;
    // The list of `entries`, sharing the chunks of `previous` that hold the same entries at the
    // same places.
    QueueList(const std::vector<SharedEntry>& entries, const QueueList& previous);
    explicit QueueList(const std::vector<SharedEntry>& entries) : QueueList(entries, QueueList()) {}

    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    const SharedEntry& operator[](std::size_t i) const { return (*chunks_[i / kChunk])[i % kChunk]; }
    const QueueEntry& at(std::size_t i) const { return *(*this)[i]; }
    const std::vector<std::shared_ptr<const Chunk>>& chunks() const { return chunks_; }

private:
    std::vector<std::shared_ptr<const Chunk>> chunks_;
    std::size_t size_ = 0;
};

}  // namespace vesnel::engine
