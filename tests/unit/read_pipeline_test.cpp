// read_pipeline_test.cpp: the two-buffer hand-over between the reading thread and its worker.
// Batches arrive in the order they were posted; a consumer that throws has its exception
// raised again in the reading thread (at the next fill or at finish); a reading thread that
// throws stops and joins the worker on its way out. Every failing case must end in a caught
// exception, never in a hang or std::terminate.
#include "zellib_reading.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

namespace {

struct ConsumerFailure : std::runtime_error {
    ConsumerFailure() : std::runtime_error("consumer") {}
};
struct ReaderFailure : std::runtime_error {
    ReaderFailure() : std::runtime_error("reader") {}
};

// Posts batches 0, 1, ... count - 1 (each batch's `from` is its number) and finishes.
void postBatches(RawPipeline& pipeline, long count)
{
    for (long k = 0; k < count; ++k) {
        RawBatch& batch = pipeline.fill();
        batch.from = k;
        pipeline.post();
    }
    pipeline.finish();
}

TEST(ReadPipeline, BatchesArriveInPostingOrder)
{
    std::vector<long> seen;
    RawPipeline pipeline([&](const RawBatch& b) { seen.push_back(b.from); });
    postBatches(pipeline, 100);
    std::vector<long> expected(100);
    for (long k = 0; k < 100; ++k) expected[k] = k;
    EXPECT_EQ(seen, expected);
}

// The consumer fails on batch `failAt`; the reading thread posts `count` batches.
TEST(ReadPipeline, AConsumerThatThrowsRaisesInTheReadingThread)
{
    for (long failAt : {0L, 1L, 5L, 99L}) {
        long consumed = 0;
        auto run = [&] {
            RawPipeline pipeline([&](const RawBatch& b) {
                if (b.from == failAt) throw ConsumerFailure{};
                ++consumed;
            });
            postBatches(pipeline, 100);
        };
        EXPECT_THROW(run(), ConsumerFailure) << "failing at batch " << failAt;
        EXPECT_EQ(consumed, failAt) << "failing at batch " << failAt;
    }
}

TEST(ReadPipeline, AReadingThreadThatThrowsStopsTheWorker)
{
    for (long failAt : {0L, 1L, 2L, 50L}) {
        long consumed = 0;
        auto run = [&] {
            RawPipeline pipeline([&](const RawBatch&) { ++consumed; });
            for (long k = 0;; ++k) {
                RawBatch& batch = pipeline.fill();
                if (k == failAt) throw ReaderFailure{};
                batch.from = k;
                pipeline.post();
            }
        };
        EXPECT_THROW(run(), ReaderFailure) << "failing at batch " << failAt;
        EXPECT_LE(consumed, failAt) << "failing at batch " << failAt;
    }
}

// Both fail: the reading thread's own exception is the one that leaves, and the worker's is
// dropped with the pipeline.
TEST(ReadPipeline, BothSidesFailing)
{
    auto run = [] {
        RawPipeline pipeline([](const RawBatch&) { throw ConsumerFailure{}; });
        pipeline.fill();
        pipeline.post();
        throw ReaderFailure{};
    };
    EXPECT_THROW(run(), ReaderFailure);
}

}  // namespace
