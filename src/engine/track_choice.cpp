// Which track comes next or before: queue walk, shuffle stack, history, random steps.

#include <algorithm>

#include "engine/engine_state.h"

namespace vesnel::engine {

std::uint64_t random_step(std::uint64_t& state) {
    std::uint64_t x = state;
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    state = x;
    return x;
}

QueueEntry* find_entry(Engine& e, std::uint64_t id) {
    for (QueueEntry& entry : e.queue) {
        if (entry.id == id) return &entry;
    }
    return nullptr;
}

void remove_id(std::vector<std::uint64_t>& list, std::uint64_t id) {
    list.erase(std::remove(list.begin(), list.end(), id), list.end());
}

void record_history(Engine& e, std::uint64_t id) {
    e.history.push_back(id);
    if (e.history.size() > kHistoryLimit) e.history.erase(e.history.begin());
}

void rebuild_shuffle_order(Engine& e, std::optional<std::uint64_t> leave_out) {
    std::vector<std::uint64_t> ids;
    ids.reserve(e.queue.size());
    for (const QueueEntry& entry : e.queue) {
        if (leave_out && entry.id == *leave_out) continue;
        if (e.unplayable.contains(entry.id)) continue;
        ids.push_back(entry.id);
    }
    if (ids.size() >= 2) {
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
    if (automatic && e.repeat == RepeatMode::One && from_playable) return from;

    if (e.shuffle) {
        if (e.shuffle_order.empty()) {
            if (e.repeat == RepeatMode::Off) return std::nullopt;
            rebuild_shuffle_order(e, from);
            if (e.shuffle_order.empty()) {
                if (from_playable) return from;
                return std::nullopt;
            }
        }
        while (!e.shuffle_order.empty()) {
            const std::uint64_t id = e.shuffle_order.back();
            e.shuffle_order.pop_back();
            if (find_entry(e, id) == nullptr || e.unplayable.contains(id)) continue;
            return id;
        }
        return std::nullopt;
    }

    const auto it = std::find_if(e.queue.begin(), e.queue.end(),
                                 [&](const QueueEntry& entry) { return entry.id == from; });
    if (it == e.queue.end()) return std::nullopt;
    const std::size_t i = static_cast<std::size_t>(it - e.queue.begin());
    const std::size_t n = e.queue.size();
    for (std::size_t k = 1; k <= n; ++k) {
        if (e.repeat == RepeatMode::Off && i + k >= n) return std::nullopt;
        const std::uint64_t candidate = e.queue[(i + k) % n].id;
        if (e.unplayable.contains(candidate)) continue;
        return candidate;
    }
    return std::nullopt;
}

std::optional<std::uint64_t> previous_entry_id(std::optional<std::size_t> index,
                                               const std::vector<QueueEntry>& queue, RepeatMode repeat) {
    if (!index) return std::nullopt;
    if (*index > 0) {
        if (*index - 1 >= queue.size()) return std::nullopt;
        return queue[*index - 1].id;
    }
    if (repeat == RepeatMode::All && !queue.empty()) return queue.back().id;
    return std::nullopt;
}

}  // namespace vesnel::engine
