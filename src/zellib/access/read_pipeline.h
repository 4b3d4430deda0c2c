// read_pipeline.h: hands raw batches from the reading thread to one worker thread through two
// buffers, so that the next batch is read while the last one is consumed and a run costs
// about the larger of the two instead of their sum. The netCDF library is not thread-safe:
// the thread that fills the buffers makes every library call, and the worker only unpacks
// and accumulates (unpack_raw touches nothing but its arguments). The worker takes the
// batches in the order they were filled, so that every value is consumed in stream order, as
// a single thread would. A failure on either side ends the other: the worker's exception is
// raised again in the reading thread, and a reading thread that unwinds stops the worker.
#pragma once

#include "access/section_reader.h"

#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>

class RawPipeline {
public:
    // Starts the worker, which calls consume(const RawBatch&) for each posted batch in turn.
    template <class Consume>
    explicit RawPipeline(Consume consume)
        : worker_([this, consume]() mutable { work(consume); })
    {
    }

    RawPipeline(const RawPipeline&) = delete;
    RawPipeline& operator=(const RawPipeline&) = delete;

    // Stops the worker after the batch it is consuming, if any, and joins it: the way out
    // when the reading thread raises (a run that ends well calls finish first).
    ~RawPipeline()
    {
        if (!worker_.joinable()) return;
        {
            std::lock_guard lock(mutex_);
            stopped_ = true;
        }
        changed_.notify_all();
        worker_.join();
    }

    // Waits until the buffer next in turn is free and returns it, to be read into and then
    // handed over by post(). Raises the worker's exception when it has failed.
    RawBatch& fill()
    {
        Slot& slot = slots_[turn_];
        bool failed;
        {
            std::unique_lock lock(mutex_);
            changed_.wait(lock, [&] { return !slot.full || failure_; });
            failed = failure_ != nullptr;
        }
        if (failed) raiseFailure();
        return slot.batch;
    }

    void post()
    {
        {
            std::lock_guard lock(mutex_);
            slots_[turn_].full = true;
        }
        changed_.notify_all();
        turn_ ^= 1;
    }

    // Waits until the worker has consumed every posted batch; raises the worker's exception
    // when it has failed.
    void finish()
    {
        if (!worker_.joinable()) return;
        {
            std::lock_guard lock(mutex_);
            ended_ = true;
        }
        changed_.notify_all();
        raiseFailure();
    }

private:
    struct Slot {
        RawBatch batch;
        bool full = false;  // filled and not yet consumed
    };

    void raiseFailure()
    {
        worker_.join();
        if (failure_) std::rethrow_exception(failure_);
    }

    template <class Consume>
    void work(Consume& consume)
    {
        for (int turn = 0;; turn ^= 1) {
            Slot& slot = slots_[turn];
            {
                std::unique_lock lock(mutex_);
                changed_.wait(lock, [&] { return slot.full || ended_ || stopped_; });
                if (!slot.full || stopped_) return;
            }
            try {
                consume(static_cast<const RawBatch&>(slot.batch));
            } catch (...) {
                std::lock_guard lock(mutex_);
                failure_ = std::current_exception();
                changed_.notify_all();
                return;
            }
            {
                std::lock_guard lock(mutex_);
                slot.full = false;
            }
            changed_.notify_all();
        }
    }

    Slot slots_[2];
    int turn_ = 0;  // the buffer that fill() gives next (reading thread only)
    bool ended_ = false;
    bool stopped_ = false;
    std::exception_ptr failure_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::thread worker_;  // last, so that it starts after every other member exists
};
