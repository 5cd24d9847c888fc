// SPDX-License-Identifier: GPL-3.0-or-later
// decoder/band/workers.cpp - the helper pool (see workers.h). A step is
// announced by moving the generation counter; each helper runs its part
// and counts itself out; the caller, after its own part, waits for the
// count to reach zero. The waits are C++20 atomic waits (a futex on
// Linux): nothing spins, and a step costs two wake-ups per helper.
#include "decoder/band/workers.h"

#include <algorithm>
#include <system_error>

namespace {

// seen: the generation before the first step, taken before the thread
// starts, so that a step announced before it runs is not missed.
void Helper_Loop(worker_pool_t *pool, int32_t part, uint32_t seen)
{
    for (;;) {
        pool->generation.wait(seen, std::memory_order_acquire);
        seen = pool->generation.load(std::memory_order_acquire);
        if (pool->stop.load(std::memory_order_acquire))
            return;
        pool->work(pool->context, part, Pool_Parts(pool));
        if (pool->pending.fetch_sub(1, std::memory_order_acq_rel) == 1)
            pool->pending.notify_one();
    }
}

}  // namespace

int32_t Pool_Parts(const worker_pool_t *pool)
{
    return pool->parts;
}

int Pool_Start(worker_pool_t *pool, int32_t helpers, void (*work)(void *, int32_t, int32_t), void *context)
{
    pool->work = work;
    pool->context = context;
    pool->stop.store(false);
    pool->parts = helpers + 1;
    const uint32_t generation = pool->generation.load();
    try {
        pool->threads.reserve(static_cast<size_t>(helpers));
        for (int32_t i = 0; i < helpers; i++)
            pool->threads.emplace_back(Helper_Loop, pool, i + 1, generation);
    } catch (const std::exception &) {
        Pool_Stop(pool);
        return 0;
    }
    return 1;
}

void Pool_Run(worker_pool_t *pool)
{
    const int32_t helpers = static_cast<int32_t>(pool->threads.size());
    if (helpers > 0) {
        pool->pending.store(helpers, std::memory_order_relaxed);
        pool->generation.fetch_add(1, std::memory_order_release);
        pool->generation.notify_all();
    }
    pool->work(pool->context, 0, helpers + 1);
    for (int32_t left = pool->pending.load(std::memory_order_acquire); left != 0;
         left = pool->pending.load(std::memory_order_acquire))
        pool->pending.wait(left, std::memory_order_acquire);
}

void Pool_Stop(worker_pool_t *pool)
{
    pool->stop.store(true, std::memory_order_release);
    pool->generation.fetch_add(1, std::memory_order_release);
    pool->generation.notify_all();
    for (std::thread &t : pool->threads)
        if (t.joinable())
            t.join();
    pool->threads.clear();
    pool->parts = 1;
}

int32_t Default_Workers(void)
{
    const int32_t cores = static_cast<int32_t>(std::thread::hardware_concurrency());
    return std::max(1, cores - 1);
}
