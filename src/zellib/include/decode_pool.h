// decode_pool.h, part of the reading face (with zellib_reading.h): worker threads that decode
// behind the one library thread. The work of a run comes as lanes, each a sequence of units:
// a lane is a block of leading slices (the unit of summation), a unit a piece of its stored
// values (a batch of slabs, a row of raw chunks, a range of a classic file's records). The
// netCDF and HDF5 libraries are not thread-safe: every library call stays in the thread that
// runs the pool, and the workers only decode.
#pragma once

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

// The contract of run(lanes, open, fetch, prepare, decode, join), every callback given a slot,
// the index (below lanesInFlight) of the lane's state, which the caller keeps:
//   open(lane, slot)   library thread, before the lane's first fetch: the lane's reading
//                      position and its state at the start values.
//   fetch(slot, unit)  library thread: the lane's next unit into unit (what a library call
//                      brings, or only where to find it, for a worker that reads the file
//                      itself with pread); false when the lane has none left (unit unused).
//   prepare(unit)      a worker: what of the unit's decoding touches nothing but the unit
//                      (reading, inflating); the units in flight are prepared side by side,
//                      those of one lane too, in any order.
//   decode(slot, unit) a worker, once the unit is prepared: the unit into the lane's state. A
//                      lane's units are decoded one after another in fetch order, by one
//                      worker at a time; lanes are decoded side by side.
//   join(lane, slot)   library thread, lane after lane in lane order (the stream order),
//                      once every unit of the lane is decoded; the slot then serves a later
//                      lane.
// So the results are those of one thread for any number of workers, and a lane's units keep
// every worker busy even when fewer lanes than workers are open. Units are fetched round the
// open lanes in turn, at most unitsPerLane waiting per lane, which bounds the memory in
// flight to lanesInFlight * unitsPerLane units. A failure in a worker is raised again in the
// library thread (from run); a failure in the library thread stops the workers before it
// leaves run. run(lanes, open, fetch, decode, join) prepares nothing apart.
template <class Unit>
class DecodePool {
public:
    struct Shape {
        int threads;        // workers, at least 1
        int lanesInFlight;  // lanes open at once, at least 1
        int unitsPerLane;   // units fetched ahead per lane, at least 1
        bool prepareAhead = true;  // units behind a lane's head are prepared by any worker;
                                   // else each is prepared as its lane decodes it
    };

    explicit DecodePool(Shape shape)
        : shape_{std::max(shape.threads, 1), std::max(shape.lanesInFlight, 1),
                 std::max(shape.unitsPerLane, 1), shape.prepareAhead},
          slots_(static_cast<size_t>(shape_.lanesInFlight))
    {
        for (Slot& slot : slots_) {
            slot.units.resize(static_cast<size_t>(shape_.unitsPerLane));
            slot.stages.resize(static_cast<size_t>(shape_.unitsPerLane));
        }
    }

    DecodePool(const DecodePool&) = delete;
    DecodePool& operator=(const DecodePool&) = delete;

    template <class Open, class Fetch, class Prepare, class Decode, class Join>
    void run(long lanes, Open open, Fetch fetch, Prepare prepare, Decode decode, Join join)
    {
        if (lanes <= 0) return;
        reset();
        Workers workers(*this, [this, &prepare, &decode] { work(prepare, decode); });
        long opened = 0, joined = 0;
        while (joined < lanes) {
            raiseFailure();
            for (; opened < lanes && opened - joined < shape_.lanesInFlight; ++opened)
                openLane(opened, open);
            bool moved = fetchRound(fetch, joined);
            Slot& next = slots_[slotOf(joined)];
            if (laneDone(next)) {
                join(joined, slotOf(joined));
                std::lock_guard lock(mutex_);
                next.state = Slot::Free;
                ++joined;
                moved = true;
            }
            if (!moved) waitForChange(joined);
        }
        workers.stop();
        raiseFailure();
    }

    template <class Open, class Fetch, class Decode, class Join>
    void run(long lanes, Open open, Fetch fetch, Decode decode, Join join)
    {
        run(lanes, open, fetch, [](Unit&) {}, decode, join);
    }

private:
    enum class Stage { Fetched, Preparing, Prepared };

    struct Slot {
        enum State { Free, Fetching, Fetched } state = Free;
        std::vector<Unit> units;    // a ring: reused, so that a unit's buffers stay allocated
        std::vector<Stage> stages;  // of each unit in flight
        int head = 0;               // the next unit to decode
        int waiting = 0;            // fetched, not yet decoded
        bool busy = false;          // a worker is decoding its head
    };

    // What a worker takes on next: a unit to prepare or a lane's head to decode.
    struct Task {
        int slot = -1;
        int unit = -1;
        bool decode = false;
    };

    // The worker threads of one run, joined however run leaves.
    class Workers {
    public:
        template <class Work>
        Workers(DecodePool& pool, Work work) : pool_(pool)
        {
            try {
                for (int k = 0; k < pool.shape_.threads; ++k) threads_.emplace_back(work);
            } catch (const std::system_error& failure) {
                stop();
                throw std::system_error(failure.code(), "cannot start a thread");
            }
        }
        ~Workers() { stop(); }
        void stop()
        {
            {
                std::lock_guard lock(pool_.mutex_);
                pool_.stopped_ = true;
            }
            pool_.workReady_.notify_all();
            for (std::thread& t : threads_) t.join();
            threads_.clear();
        }

    private:
        DecodePool& pool_;
        std::vector<std::thread> threads_;
    };

    int slotOf(long lane) const { return static_cast<int>(lane % shape_.lanesInFlight); }

    void reset()
    {
        stopped_ = false;
        failure_ = nullptr;
        oldest_ = 0;
        for (Slot& slot : slots_) slot.state = Slot::Free, slot.head = slot.waiting = 0;
    }

    template <class Open>
    void openLane(long lane, Open& open)
    {
        const int slot = slotOf(lane);
        open(lane, slot);
        std::lock_guard lock(mutex_);
        slots_[slot].state = Slot::Fetching;
        slots_[slot].head = slots_[slot].waiting = 0;
    }

    // One unit for each open lane with room for one, the oldest lane first; true when any was
    // fetched or a lane ended its fetching.
    template <class Fetch>
    bool fetchRound(Fetch& fetch, long joined)
    {
        bool moved = false;
        for (int k = 0; k < shape_.lanesInFlight; ++k) {
            const int s = slotOf(joined + k);
            Slot& slot = slots_[s];
            int tail;
            {
                std::lock_guard lock(mutex_);
                oldest_ = slotOf(joined);
                if (slot.state != Slot::Fetching || slot.waiting == shape_.unitsPerLane) continue;
                tail = (slot.head + slot.waiting) % shape_.unitsPerLane;
            }
            const bool fetched = fetch(s, slot.units[static_cast<size_t>(tail)]);
            {
                std::lock_guard lock(mutex_);
                if (!fetched) {
                    slot.state = Slot::Fetched;
                } else {
                    slot.stages[static_cast<size_t>(tail)] = Stage::Fetched;
                    ++slot.waiting;
                }
            }
            if (fetched) workReady_.notify_one();
            moved = true;
        }
        return moved;
    }

    bool laneDone(const Slot& slot)
    {
        std::lock_guard lock(mutex_);
        return slot.state == Slot::Fetched && slot.waiting == 0 && !slot.busy;
    }

    // Waits until a worker has decoded a unit (room for a fetch, or the next lane done) or
    // failed.
    void waitForChange(long joined)
    {
        std::unique_lock lock(mutex_);
        progress_.wait(lock, [&] {
            if (failure_) return true;
            const Slot& next = slots_[slotOf(joined)];
            if (next.state == Slot::Fetched && next.waiting == 0 && !next.busy) return true;
            for (const Slot& slot : slots_)
                if (slot.state == Slot::Fetching && slot.waiting < shape_.unitsPerLane)
                    return true;
            return false;
        });
    }

    // Slot s's next task, under the lock: its head when prepared and not being decoded, else
    // its first unit still to prepare.
    Task taskOf(int s) const
    {
        const Slot& slot = slots_[s];
        if (slot.waiting == 0) return {};
        if (!slot.busy && slot.stages[static_cast<size_t>(slot.head)] == Stage::Prepared)
            return {s, slot.head, true};
        for (int u = 0; u < (shape_.prepareAhead ? slot.waiting : 1); ++u) {
            const int at = (slot.head + u) % shape_.unitsPerLane;
            if (slot.stages[static_cast<size_t>(at)] == Stage::Fetched) return {s, at, false};
        }
        return {};
    }

    // The next task, under the lock: one of the slot that the worker served last (its sums and
    // the unit it prepared are in this core's cache), else one of the oldest lane that has one.
    Task nextTask(int last) const
    {
        if (last >= 0)
            if (const Task task = taskOf(last); task.slot >= 0) return task;
        for (int k = 0; k < shape_.lanesInFlight; ++k)
            if (const Task task = taskOf((oldest_ + k) % shape_.lanesInFlight); task.slot >= 0)
                return task;
        return {};
    }

    template <class Prepare, class Decode>
    void work(Prepare& prepare, Decode& decode)
    {
        std::unique_lock lock(mutex_);
        int last = -1;
        for (;;) {
            Task task;
            workReady_.wait(lock, [&] {
                if (stopped_) return true;
                task = failure_ ? Task{} : nextTask(last);
                return task.slot >= 0;
            });
            if (stopped_) return;
            last = task.slot;
            Slot& slot = slots_[task.slot];
            auto& stage = slot.stages[static_cast<size_t>(task.unit)];
            // A lane's head that no worker decodes is prepared and decoded in one go, while
            // its bytes are in this core's cache; units behind it are prepared ahead.
            if (!task.decode && task.unit == slot.head && !slot.busy) task.decode = true;
            if (task.decode) slot.busy = true;
            const bool prepared = stage == Stage::Prepared;
            stage = Stage::Preparing;
            Unit& unit = slot.units[static_cast<size_t>(task.unit)];
            lock.unlock();
            std::exception_ptr failure;
            try {
                if (!prepared) prepare(unit);
                if (task.decode) decode(task.slot, unit);
            } catch (...) {
                failure = std::current_exception();
            }
            lock.lock();
            if (failure && !failure_) failure_ = failure;
            stage = Stage::Prepared;
            if (!task.decode) {
                if (failure) progress_.notify_one();
                continue;
            }
            slot.busy = false;
            if (!failure) {
                slot.head = (slot.head + 1) % shape_.unitsPerLane;
                --slot.waiting;
            }
            progress_.notify_one();
        }
    }

    void raiseFailure()
    {
        std::exception_ptr failure;
        {
            std::lock_guard lock(mutex_);
            failure = failure_;
        }
        if (failure) std::rethrow_exception(failure);
    }

    Shape shape_;
    std::vector<Slot> slots_;
    int oldest_ = 0;          // the slot of the oldest lane not joined
    bool stopped_ = false;
    std::exception_ptr failure_;
    std::mutex mutex_;
    std::condition_variable workReady_;  // workers wait here for a lane with units
    std::condition_variable progress_;   // the library thread waits here for decoded units
};

// The number of threads a run decodes with: the cores of the process's affinity mask, or
// `requested` when positive (-j N).
int decode_threads(int requested);

// The value of -j: a whole number of threads from 1 on; anything else ends the run with
// "<module>: illegal -j option value (a number of threads from 1 on)".
int thread_option(const char* text, const char* module);
