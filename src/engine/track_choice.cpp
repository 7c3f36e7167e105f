// Which track comes next or before: queue walk, shuffle stack, history, random steps.

#include <algorithm>
#include <span>
#include <utility>

#include "engine/engine_state.h"

namespace vesnel::engine {

// Xorshift step (13, 7, 17) that advances `state` in place; a state of 0 stays 0, so every later
// draw is 0 too.
std::uint64_t random_step(std::uint64_t& state) {
    std::uint64_t x = state;
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    state = x;
    return x;
}

std::optional<std::size_t> index_of(const Engine& e, std::uint64_t id) {
    const std::size_t n = e.queue.size();
    // Most lookups are for the entry found last (the current one), often shifted by one edit.
    for (const std::size_t at : {e.index_hint, e.index_hint + 1, e.index_hint - 1}) {
        // At index_hint 0, index_hint - 1 wraps to the largest size_t and fails `at < n`.
        if (at < n && e.queue[at]->id == id) return e.index_hint = at;
    }
    for (std::size_t i = 0; i < n; ++i) {
        if (e.queue[i]->id == id) return e.index_hint = i;
    }
    return std::nullopt;
}

// Null when the id is not queued; the pointer stays valid only while the queue holds that entry.
const QueueEntry* find_entry(const Engine& e, std::uint64_t id) {
    const std::optional<std::size_t> at = index_of(e, id);
    return at ? e.queue[*at].get() : nullptr;
}

void remove_id(std::vector<std::uint64_t>& list, std::uint64_t id) {
    list.erase(std::remove(list.begin(), list.end(), id), list.end());
}

void record_history(Engine& e, std::uint64_t id) {
    e.history.push_back(id);
    // Keeps the newest kHistoryLimit ids by dropping the oldest from the front.
    if (e.history.size() > kHistoryLimit) e.history.erase(e.history.begin());
}

namespace {

// One chunk of insert_at_random(): where each insertion lands in the final list, found from the
// last one back (each takes the slot its position names among those no later one took), then
// one merge instead of a shift of the whole list per id.
void insert_chunk_at_random(Engine& e, std::span<const std::uint64_t> ids) {
    const std::size_t n = e.shuffle_order.size();
    std::vector<std::size_t> at(ids.size());
    // Insertion i draws among n + i + 1 places, as if the ids before it were already in: with n =
    // 3, the first id picks from 4 places, the second from 5.
    for (std::size_t i = 0; i < ids.size(); ++i) at[i] = static_cast<std::size_t>(random_step(e.rng) % (n + i + 1));
    std::vector<std::pair<std::size_t, std::uint64_t>> placed;  // final slot, id
    std::vector<std::size_t> taken;                             // slots of later insertions, ascending
    placed.reserve(ids.size());
    taken.reserve(ids.size());
    // Example with n = 2 and draws {1, 0}: the second id takes slot 0. The first draws 1, steps
    // past taken slot 0 and lands in slot 2, where inserting at 1 and then at 0 would leave it.
    for (std::size_t i = ids.size(); i-- > 0;) {
        std::size_t slot = at[i];
        for (const std::size_t t : taken) {
            if (t > slot) break;
            ++slot;
        }
        taken.insert(std::upper_bound(taken.begin(), taken.end(), slot), slot);
        placed.emplace_back(slot, ids[i]);
    }
    std::sort(placed.begin(), placed.end());
    std::vector<std::uint64_t> merged;
    merged.reserve(n + ids.size());
    std::size_t from = 0;
    // Sorted by slot, so the old order fills each gap in its own sequence, and what remains of it
    // follows the last inserted id.
    for (const auto& [slot, id] : placed) {
        while (merged.size() < slot) merged.push_back(e.shuffle_order[from++]);
        merged.push_back(id);
    }
    merged.insert(merged.end(), e.shuffle_order.begin() + static_cast<std::ptrdiff_t>(from), e.shuffle_order.end());
    e.shuffle_order = std::move(merged);
}

}  // namespace

void insert_at_random(Engine& e, std::span<const std::uint64_t> ids) {
    // Chunks keep the slot search short however many ids come at once.
    constexpr std::size_t kChunk = 64;
    for (std::size_t i = 0; i < ids.size(); i += kChunk) {
        // Each chunk is merged before the next one draws, so later ids draw against the grown
        // order.
        insert_chunk_at_random(e, ids.subspan(i, std::min(kChunk, ids.size() - i)));
    }
}

void rebuild_shuffle_order(Engine& e, std::optional<std::uint64_t> leave_out) {
    std::vector<std::uint64_t> ids;
    ids.reserve(e.queue.size());
    for (const SharedEntry& entry : e.queue) {
        if (leave_out && entry->id == *leave_out) continue;
        if (e.unplayable.contains(entry->id)) continue;
        ids.push_back(entry->id);
    }
    if (ids.size() >= 2) {
        // Fisher–Yates from the back, with each i swapping with a j in 0..i. The size check also
        // keeps `ids.size() - 1` from wrapping on an empty list.
        for (std::size_t i = ids.size() - 1; i >= 1; --i) {
            const std::uint64_t x = random_step(e.rng);
            const std::size_t j = static_cast<std::size_t>(x % (i + 1));
            std::swap(ids[i], ids[j]);
        }
    }
    e.shuffle_order = std::move(ids);
}

void rebuild_shuffle_order(Engine& e) { rebuild_shuffle_order(e, e.current); }

std::optional<std::uint64_t> next_track(Engine& e, std::uint64_t from, bool automatic) {
    if (e.queue.empty()) return std::nullopt;
    const bool from_playable = !e.unplayable.contains(from);
    // Only an automatic advance repeats one track; any other call moves on even in
    // RepeatMode::One.
    if (automatic && e.repeat == RepeatMode::One && from_playable) return from;

    if (e.shuffle) {
        // An empty order means the round is used up. With repeat Off there is no next track;
        // otherwise a new round is shuffled without `from`. If that round is empty too, a playable
        // `from` plays again.
        if (e.shuffle_order.empty()) {
            if (e.repeat == RepeatMode::Off) return std::nullopt;
            rebuild_shuffle_order(e, from);
            if (e.shuffle_order.empty()) {
                if (from_playable) return from;
                return std::nullopt;
            }
        }
        // Ids come off the back; any removed from the queue or marked unplayable since the shuffle
        // are dropped.
        while (!e.shuffle_order.empty()) {
            const std::uint64_t id = e.shuffle_order.back();
            e.shuffle_order.pop_back();
            if (find_entry(e, id) == nullptr || e.unplayable.contains(id)) continue;
            return id;
        }
        return std::nullopt;
    }

    const std::optional<std::size_t> at = index_of(e, from);
    if (!at) return std::nullopt;
    const std::size_t i = *at;
    const std::size_t n = e.queue.size();
    // At most n steps. With n = 3 and `from` at index 2, repeat Off gives none at k = 1; otherwise
    // index (2 + 1) % 3 = 0 comes next.
    for (std::size_t k = 1; k <= n; ++k) {
        if (e.repeat == RepeatMode::Off && i + k >= n) return std::nullopt;
        const std::uint64_t candidate = e.queue[(i + k) % n]->id;
        if (e.unplayable.contains(candidate)) continue;
        return candidate;
    }
    return std::nullopt;
}

// Goes by index, not id. Index 0 wraps to the last entry only under RepeatMode::All, and an index
// greater than the queue's size gives none.
std::optional<std::uint64_t> previous_entry_id(std::optional<std::size_t> index,
                                               const std::vector<SharedEntry>& queue, RepeatMode repeat) {
    if (!index) return std::nullopt;
    if (*index > 0) {
        if (*index - 1 >= queue.size()) return std::nullopt;
        return queue[*index - 1]->id;
    }
    if (repeat == RepeatMode::All && !queue.empty()) return queue.back()->id;
    return std::nullopt;
}

}  // namespace vesnel::engine
