// SPDX-License-Identifier: GPL-3.0-or-later
// decoder/band/workers.h - the band decoder's threading parts: a lock-free
// ring from one producer thread to one consumer thread, and a pool of
// helper threads that each run their share of one step and meet again at
// its end. Both allocate only at set-up.
#ifndef VELKADOR_DECODER_BAND_WORKERS_H
#define VELKADOR_DECODER_BAND_WORKERS_H

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

// Single producer, single consumer. head is written by the producer only,
// tail by the consumer only; each publishes its side with release and
// reads the other's with acquire, so neither ever waits on a lock.
template <typename T>
struct spsc_ring_t {
    std::vector<T> slots;
    uint64_t mask = 0;
    alignas(64) std::atomic<uint64_t> head{0};
    alignas(64) std::atomic<uint64_t> tail{0};
};

// Room for at least capacity values (a power of two). 1, or 0 when memory is short.
template <typename T>
int Ring_Setup(spsc_ring_t<T> *ring, uint64_t capacity)
{
    uint64_t size = 1;
    while (size < capacity)
        size *= 2;
    try {
        ring->slots.assign(size, T());
    } catch (...) {
        return 0;
    }
    ring->mask = size - 1;
    return 1;
}

template <typename T>
uint64_t Ring_Count(const spsc_ring_t<T> *ring)
{
    return ring->head.load(std::memory_order_acquire) - ring->tail.load(std::memory_order_acquire);
}

template <typename T>
uint64_t Ring_Space(const spsc_ring_t<T> *ring)
{
    return ring->slots.size() - Ring_Count(ring);
}

// Producer: n values from every stride-th element of data; how many fitted.
template <typename T, typename S>
int32_t Ring_Push(spsc_ring_t<T> *ring, const S *data, int32_t n, int32_t stride)
{
    const uint64_t head = ring->head.load(std::memory_order_relaxed);
    const uint64_t space = ring->slots.size() - (head - ring->tail.load(std::memory_order_acquire));
    const int32_t take = static_cast<int32_t>(std::min<uint64_t>(space, static_cast<uint64_t>(n)));
    for (int32_t i = 0; i < take; i++)
        ring->slots[(head + i) & ring->mask] = data[static_cast<size_t>(i) * stride];
    ring->head.store(head + take, std::memory_order_release);
    return take;
}

// Consumer: up to n values into out; how many.
template <typename T>
int32_t Ring_Pop(spsc_ring_t<T> *ring, T *out, int32_t n)
{
    const uint64_t tail = ring->tail.load(std::memory_order_relaxed);
    const uint64_t count = ring->head.load(std::memory_order_acquire) - tail;
    const int32_t take = static_cast<int32_t>(std::min<uint64_t>(count, static_cast<uint64_t>(n)));
    for (int32_t i = 0; i < take; i++)
        out[i] = ring->slots[(tail + i) & ring->mask];
    ring->tail.store(tail + take, std::memory_order_release);
    return take;
}

// A step split into parts: part 0 runs in the thread that calls Pool_Run,
// parts 1 .. helpers on the helper threads.
struct worker_pool_t {
    std::vector<std::thread> threads;
    void (*work)(void *context, int32_t part, int32_t parts) = nullptr;
    void *context = nullptr;
    int32_t parts = 1;                    // set before the helpers start
    std::atomic<uint32_t> generation{0};  // one more for each step
    std::atomic<int32_t> pending{0};      // helpers still in the step
    std::atomic<bool> stop{false};
};

// Starts the helpers (0 is allowed: every step then runs in the caller).
// 1, or 0 when threads cannot be started (none are left running).
int Pool_Start(worker_pool_t *pool, int32_t helpers, void (*work)(void *, int32_t, int32_t), void *context);
// Runs one step on all parts and returns when every part is done.
void Pool_Run(worker_pool_t *pool);
void Pool_Stop(worker_pool_t *pool);
int32_t Pool_Parts(const worker_pool_t *pool);

// Threads to decode with when asked for BAND_WORKERS_AUTO: one per core
// but one, at least one.
int32_t Default_Workers(void);

#endif
