// raw_pipeline.h: hands batches of raw slabs from the reading thread to one worker thread
// through two buffers, so that the next batch is read while the last one is reduced and a
// run costs about the larger of the two instead of their sum. The netCDF library is not
// thread-safe: the thread that fills the buffers makes every library call, and the worker
// only unpacks and accumulates (unpack_raw touches nothing but its arguments). The worker
// takes the batches in the order they were filled, so that every value is accumulated in
// stream order, as a single thread would.
#pragma once

#include "zellib.h"

#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace fold {

// One buffer: the stored values of one or more consecutive slabs of one section, of which the
// worker takes `take` values from value `from` on.
struct RawBatch {
    std::vector<unsigned char> bytes;  // grows to the largest batch and stays, so that
                                       // filling it allocates (and zeroes) nothing afterwards
    long used = 0;                     // bytes read into it
    SlabUnpacking unpacking{};
    long from = 0;
    long take = 0;
    bool full = false;                 // filled and not yet consumed
};

// The two buffers and the worker that consumes them. The reading thread alternates
// fill() (wait until the buffer next in turn is free, then read into it) and post() (hand
// it over); finish() waits until the worker has consumed every posted batch. A Batch is
// any buffer with a `full` flag (RawBatch, or the storage-order reader's pieces).
template <class Batch>
class Pipeline {
public:
    // Starts the worker, which calls consume(const Batch&) for each posted batch in turn.
    template <class Consume>
    explicit Pipeline(Consume consume)
        : worker_([this, consume]() mutable { work(consume); })
    {
    }

    Pipeline(const Pipeline&) = delete;
    Pipeline& operator=(const Pipeline&) = delete;

    ~Pipeline() { finish(); }

    Batch& fill()
    {
        Batch& batch = batches_[turn_];
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return !batch.full; });
        return batch;
    }

    void post()
    {
        {
            std::lock_guard lock(mutex_);
            batches_[turn_].full = true;
        }
        changed_.notify_all();
        turn_ ^= 1;
    }

    void finish()
    {
        if (!worker_.joinable()) return;
        {
            std::lock_guard lock(mutex_);
            ended_ = true;
        }
        changed_.notify_all();
        worker_.join();
    }

private:
    template <class Consume>
    void work(Consume& consume)
    {
        for (int turn = 0;; turn ^= 1) {
            Batch& batch = batches_[turn];
            {
                std::unique_lock lock(mutex_);
                changed_.wait(lock, [&] { return batch.full || ended_; });
                if (!batch.full) return;
            }
            consume(static_cast<const Batch&>(batch));
            {
                std::lock_guard lock(mutex_);
                batch.full = false;
            }
            changed_.notify_all();
        }
    }

    Batch batches_[2];
    int turn_ = 0;  // the buffer that fill() gives next (reading thread only)
    bool ended_ = false;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::thread worker_;  // last, so that it starts after every other member exists
};

using RawPipeline = Pipeline<RawBatch>;

}  // namespace fold
