// zellib_reading.h: the library's face for the tools that read a section's values themselves
// (zelfold's accumulation): the one reader of a section, an object its caller owns, the raw
// batches it delivers with the unpacking that any thread may apply, the pipeline that hands
// them from the reading thread to a worker, and the stream of a list of sections read as
// one (in section order, in storage order, or repeated as a copy's source). Every netCDF
// call is made by the thread that owns the reader; the consumers only take what is handed to
// them. Like zellib.h, what is not declared here is no part of the face.
#pragma once

#include "decode_pool.h"
#include "zellib.h"

#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace zelclassic {
class ClassicSource;
}

// ---------------------------------------------------------------------------------------
// Stored values and their unpacking (access/nca_io.cpp)
// ---------------------------------------------------------------------------------------

// What the reader tests each stored value x of a section against, and how it unpacks the
// others: x reads as missing when it is a NaN, lies outside [lo, hi] or equals one of the
// first `used` elements of missing (spare slots hold NaN, which equals nothing); else it
// becomes (x * scale + offset) * slope + intercept, in that order. Built from the section's
// conventions by read_rule (access/section_conventions.h).
struct ReadRule {
    double lo, hi;
    int used;
    double missing[kMaxMissingValues];
    double scale, offset, slope, intercept;
};

// How the stored values of one reading become doubles: a copy that holds no reading state,
// so that another thread may unpack raw slabs with it while the next one is read.
struct SlabUnpacking {
    nc_type type;
    long typeLength;  // bytes of one stored value
    ReadRule rule;
    bool swapped;     // each value's bytes in the other order than the machine's (a batch read
                      // straight from a classic file); a reader's own unpacking() never is
};

// Unpacks the n stored values at raw into out[0..n-1] as a reader's nextValues would
// (MISSING for a missing or invalid value). Touches nothing but its arguments, so any thread
// may call it; raw and out must not overlap.
void unpack_raw(const SlabUnpacking& unpacking, const void* raw, long n, double* out);

// unpack_raw of n stored values `stride` values apart from raw on (negative: downwards), as
// a reader in storage order takes a run of one section dimension.
void unpack_raw_strided(const SlabUnpacking& unpacking, const void* raw, long stride, long n,
                        double* out);

// Reads slab s of variable varid (of rank dimensions, elements of typeLength bytes) into raw,
// in section order: the same bytes, the same result (0 or -1) and the same netCDF diagnostic
// and exit policy as ncvargetg with the slab's vectors, for every type (strings arrive as
// pointers that the caller frees with nc_free_string). No slab goes through the library's
// element-by-element mapped path: one whose map is the plain row-major layout is read as it
// is, one whose map transposes is read in the file's order and its elements moved in memory.
int read_slab(int ncid, int varid, int rank, const slab* s, long typeLength, void* raw);

// ---------------------------------------------------------------------------------------
// Reading in storage order (a SectionReader's traversal, access/storage_order.cpp), for
// reducers over a section's first dimensions whose kept dimensions come first in the file
// (temp[lat] of temp(time, lat, lon)): the section is read in pieces in the file's own order,
// each piece holding every index of the reduced dimensions for a range of the kept ones.
// Every value is read once, in long runs, and every chunk of a chunked variable is
// decompressed once; the reader places each value by index arithmetic.
// ---------------------------------------------------------------------------------------

// The piece read last: along section dimension d it holds the section indices first[d] to
// first[d] + count[d] - 1; the value of section indices (i_0, i_1, ...) lies at position
// base + sum of i_d * step[d] among the piece's values.
struct StoragePiece {
    std::vector<long> first;
    std::vector<long> count;
    std::vector<long> step;
    long base = 0;
};

// ---------------------------------------------------------------------------------------
// The reader (access/section_reader.cpp, access/storage_order.cpp): the preamble (the
// refusal of a section without numbers, the file and group, the unit coefficients, the read
// rule, the chunk cache) is the reader's; a traversal order chooses the reads: section order
// slab by slab from any first value, or the file's storage order for a reducer of the first
// dimensions (or, for a variable beside a section, one box of its stored values).
// ---------------------------------------------------------------------------------------

// How a reader answers a failure: the module and the words its messages begin with, and what
// follows a report (the failure raised, or the library rule).
struct ReadFailures {
    const char* module;
    const char* opening;       // refusals, a file or group that cannot be had, unit failures
    const char* reading;       // failed reads and allocations
    const char* noGroup;       // the message for a group (or file) that cannot be had
    bool reportUnopenedFile;   // a file that does not open gets noGroup too (else netCDF's own
                               // report stands alone)
    bool fatal;                // fatal_error, else fail under the library rule
};

// get_var's policy (the library rule, "get_var: ..."), and the streaming readers' (every
// failure ends the run, "open_nca: ..." and "nca_get_slab: ...").
extern const ReadFailures kWholeSectionFailures;
extern const ReadFailures kStreamFailures;

// A batch of stored values on its way from the reading thread to whoever unpacks them: whole
// slabs of one section (section order) or one piece (storage order). The consumer takes
// `take` values from value `from` of bytes on; in storage order piece says where each lies.
struct RawBatch {
    std::vector<unsigned char> bytes;  // grows to the largest batch and stays, so that filling
                                       // it allocates (and zeroes) nothing afterwards
    long used = 0;                     // bytes read into it
    SlabUnpacking unpacking{};
    long from = 0;
    long take = 0;
    StoragePiece piece;                // storage order only
    // Storage order, a piece whose bytes a worker reads (read_piece): the classic file's
    // source, kept alive with the batch, and the slab's start, count, stride and imap.
    std::shared_ptr<const zelclassic::ClassicSource> source;
    std::vector<long> slabVectors;
    const char* filename = nullptr;
};

class SectionReader {
public:
    // Section order: opens section for reading from the slab that holds value `first` on
    // (section order; 0 for an attribute), with values converted from the section's units to
    // unit (null: no conversion). On a failure the reader reports under `failures`; under the
    // library rule it is then not ok() and reads nothing.
    SectionReader(const nca* section, const char* unit, const ReadFailures& failures,
                  long first = 0);

    // Storage order for a reducer of the first `reduced` dimensions, with values converted
    // from the section's units to unit. Not ok(), with nothing reported, when the section
    // cannot be read so: an attribute, a type that holds no numbers, a dimension whose
    // indices form no single progression (a wrapped subscript), no reduced dimension or the
    // file's outermost dimension of several indices among them (the section order then reads
    // as well), or a piece that would not fit in memory. Units that do not convert end the
    // run in the section-order reader's words.
    struct StorageOrder {
        int reduced;
    };
    SectionReader(const nca* section, const char* unit, StorageOrder order);

    // A section of strings, read whole or slab by slab under get_var's policy
    // (kWholeSectionFailures; a section of another type is refused), its stored values
    // pointers that the caller frees with nc_free_string; nothing to unpack.
    struct Strings {};
    SectionReader(const nca* section, Strings);

    // A box of a variable that is no section, its stored values read as they are (no
    // conversion) in one read; start and count in the variable's dimension order. For copiers
    // of the variables beside a section (auxiliary coordinates). Failures are quiet: the read
    // then gives -1 and the reader is no longer ok().
    struct StoredBox {
        int ncid;
        int varid;
        long typeLength;  // bytes of one stored value
        std::vector<size_t> start, count;
    };
    explicit SectionReader(StoredBox box);

    ~SectionReader();
    SectionReader(SectionReader&&) noexcept;
    SectionReader(const SectionReader&) = delete;
    SectionReader& operator=(const SectionReader&) = delete;

    bool ok() const { return ok_; }

    // How the stored values become doubles; a copy that any thread may apply.
    const SlabUnpacking& unpacking() const { return unpacking_; }

    // Section order. slabStart: the section index of the next slab's first value (0 when
    // nothing is left). pendingBytes: the bytes of the next slab (or of the stored box), -1
    // when nothing is left. readRaw: the next slab's (or the box's) stored values into raw
    // (pendingBytes bytes, any alignment); its number of values, -1 when nothing is left or
    // the read failed (library rule, or quietly for a box).
    long slabStart() const;
    long pendingBytes() const;
    long readRaw(void* raw);

    // Section order: the next slab unpacked, in a buffer of the reader's own that the next
    // call reuses; null when nothing is left or a read failed (library rule). *n its values.
    const double* nextValues(long* n);

    // Section order: reads whole slabs into batch, from the next one (which holds section
    // index pos) on, until the batch holds targetBytes or a slab reaches section index end;
    // sets the unpacking, from (pos within the batch) and take (the values from pos to end or
    // to the batch's end). Returns the section index after the last slab read, or -1, with
    // the batch untouched, when nothing was left.
    long fillBatch(RawBatch& batch, long pos, long end, long targetBytes);

    // Storage order: the next piece into batch (bytes resized to hold it, piece set, from 0,
    // take all of it); false when none is left.
    bool nextPiece(RawBatch& batch);
    // Storage order: nextPiece, but a piece that a classic file holds is only placed (bytes
    // sized, piece set, source and slab vectors kept) and left to read_piece in a worker.
    bool placePiece(RawBatch& batch);
    // Storage order: the number of pieces the section is read in (0 for a reader of another
    // order), for a consumer that shares them among threads or processes.
    long pieceCount() const;
    // Storage order, for processes that share a section's pieces: what fixes the kept
    // section indices that each piece holds (the k-th pieces of two readers of equal layout
    // hold the same ones); and, before the first nextPiece, the traversal cut down to pieces
    // [first, first + count) in file order.
    std::vector<long> pieceLayout() const;
    void keepPieces(long first, long count);

    struct StorageWalk;

private:
    // The section's group into ncid_; false when it cannot be had (reported under failures,
    // null for a reader that reports nothing).
    bool openGroup(const ReadFailures* failures);
    // Before each read: the section's group in its file as the file is open now. A file
    // closed since the last read, to keep the number of open files bounded, is opened again
    // and its group and chunk cache set up anew; false when it cannot be (reported).
    bool reattach();
    // The chunk cache that the traversal's reads want (storage_order.cpp).
    void holdChunks();
    bool takeUnits(const char* unit, const ReadFailures& failures);
    bool failed(int line, const ReadFailures& failures, const char* prefix, const char* what);
    // After a read of slab s: false, reported as a failed read, when the file has been cut
    // since its length was checked, so that the read brought zeros for the lost bytes.
    bool fileHolds(const slab* s);
    bool reportCut();
    // A classic variable's bytes straight from its file, for the file's current opening.
    void takeClassic();
    // Slab s into raw, through classic_ when there is one (else the library); fileOrder: each
    // value's bytes as the file holds them, else the machine's. False when reported.
    bool readSlabBytes(const slab* s, void* raw, bool fileOrder);
    // readRaw, the values in the file's byte order when fileOrder.
    long readNext(void* raw, bool fileOrder);
    // Whether the raw reads leave values in the file's order, which is not the machine's.
    bool fileOrderSwapped() const;
    long readBox(void* raw);
    // nextPiece, or placePiece when place.
    bool takePiece(RawBatch& batch, bool place);

    const nca* section_;
    int ncid_ = -1;
    unsigned long opening_ = 0;              // the file's opening that ncid_ lies in
    bool ok_ = false;
    const ReadFailures* failures_;
    SlabUnpacking unpacking_{};
    const slab* next_ = nullptr;             // the slab the next read brings
    const char* pendingAtt_ = nullptr;       // an attribute's name until it has been read
    std::vector<unsigned char> raw_;         // nextValues' buffers
    std::vector<double> values_;
    std::unique_ptr<StorageWalk> storage_;
    std::unique_ptr<StoredBox> box_;         // a stored box until it has been read
    std::shared_ptr<zelclassic::ClassicSource> classic_;  // null: the library reads
};

// ---------------------------------------------------------------------------------------
// The read pipeline: raw batches from the reading thread to one worker thread through two
// buffers, so that the next batch is read while the last one is consumed and a run costs
// about the larger of the two instead of their sum. The netCDF library is not thread-safe:
// the thread that fills the buffers makes every library call, and the worker only unpacks
// and accumulates. The worker takes the batches in the order they were filled, so that every
// value is consumed in stream order, as a single thread would. A failure on either side ends
// the other: the worker's exception is raised again in the reading thread, and a reading
// thread that unwinds stops the worker.
// ---------------------------------------------------------------------------------------

class RawPipeline {
public:
    // Starts the worker, which calls consume(const RawBatch&) for each posted batch in turn.
    // A worker that cannot start (no memory left for its stack) raises std::system_error.
    template <class Consume>
    explicit RawPipeline(Consume consume)
        : worker_(startWorker([this, consume]() mutable { work(consume); }))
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
    template <class Work>
    static std::thread startWorker(Work work)
    {
        try {
            return std::thread(std::move(work));
        } catch (const std::system_error& failure) {
            throw std::system_error(failure.code(), "cannot start a thread");
        }
    }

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

// ---------------------------------------------------------------------------------------
// A list of sections read as one stream of values (the first section's values, then the
// next one's), for readers that reduce or copy it (access/stream_reading.cpp)
// ---------------------------------------------------------------------------------------

// Reads stream indices [pos, hi) of the sections from input on, in raw batches of whole slabs
// of about targetBytes, into pipeline, with values converted from each section's units to
// unit; only the sections that the range touches are opened, the slabs before pos are not
// read. Posts every batch; the caller finishes the pipeline. Failures end the run
// (kStreamFailures).
void read_stream(nca* input, const char* unit, long pos, long hi, long targetBytes,
                 RawPipeline& pipeline);

// Every value of section in section order, converted to unit (null: its own units), for
// the small sections a run reads whole (coordinates, weights). Failures end the run
// (kStreamFailures).
std::vector<double> section_values(const nca* section, const char* unit);

// Readers in storage order of every section from input on, for a reduction onto N elements,
// with values converted to unit, and in *reduced the number of reduced dimensions of each;
// none (and nothing read) when one of them cannot be read so.
std::vector<SectionReader> storage_readers(nca* input, long N, const char* unit,
                                           std::vector<int>* reduced);

// In a worker: the bytes of a piece that placePiece left unread, in the file's byte order;
// nothing for a piece already read. A file cut since it was opened or a failed read raise
// DecodeFailure.
void read_piece(RawBatch& batch);

// Reads every piece of reader into pipeline, which it then finishes.
void read_pieces(SectionReader& reader, RawPipeline& pipeline);

// The values of section from its start, read again as often as the caller asks (stream index
// i is section value i % size), one slab held at a time, in the section's own units; for a
// copy of any size. The section must hold values. Failures end the run.
SectionValues repeating_values(nca* section);

// ---------------------------------------------------------------------------------------
// Direct reading (access/direct_sections.cpp, access/direct_stream.cpp): sections whose
// stored bytes the library thread fetches without decoding them (raw deflated chunks with
// H5Dread_chunk, or only the place of a classic file's values), decoded in the workers of a
// DecodePool. A stream takes this path only when every section of it can; else it keeps the
// reads above, which give the same values.
// ---------------------------------------------------------------------------------------

class DirectSection;

// A decoder's failure in a worker (a damaged chunk, a file cut short), raised again in the
// library thread, where the reader reports message after its own words for failed reads
// (ReadFailures::reading) and ends the run.
struct DecodeFailure {
    std::string message;
};

// A unit of stored values between the library thread and a worker. After decode, batch holds
// the unit's values in section order as the stored type in this machine's byte order, with
// from and take as fillBatch sets them.
struct StreamUnit {
    // The reader that decodes it: set by DirectStream::fetch, and kept alive with the unit
    // while it is in flight, whatever the stream closes meanwhile.
    std::shared_ptr<const DirectSection> source;
    std::vector<unsigned char> fetched;  // the bytes the fetch brought, as the file holds them
    std::vector<long> parts;             // the source's description of them (its own layout)
    long first = 0;                      // section index of the unit's first value
    long count = 0;                      // the unit's values
    RawBatch batch;
    std::vector<unsigned char> scratch;  // the worker's, kept with the unit so that it stays
};

// One section read directly. fetch runs in the library thread, decode in any worker.
class DirectSection {
public:
    virtual ~DirectSection() = default;
    // The unit that holds section index pos, whose taken values end at end or at the unit's
    // end, into unit (source, fetched, parts, first, count, and batch's from and take);
    // returns the section index after the taken values. Failures end the run.
    virtual long fetch(long pos, long end, StreamUnit& unit) = 0;
    // unit's stored values into unit.batch (bytes, used, unpacking). Raises on a failure;
    // touches nothing but unit.
    virtual void decode(StreamUnit& unit) const = 0;
    // Bytes one unit holds at most, fetched and decoded together, to bound those in flight.
    virtual long unitBytes() const = 0;
    // Values of one whole unit (the last one of a section may hold fewer): a reader that cuts
    // a section into ranges cuts it at multiples of this, so that no unit is fetched twice.
    virtual long unitValues() const = 0;
    // True when decoding a unit costs more than reducing its values (inflating it), so that
    // workers are worth putting on units ahead of their lane's reduction; false when the
    // reduction is most of the work and best takes the bytes in the cache that read them.
    virtual bool decodesAhead() const = 0;
};

// The direct reader of section with values converted to unit, null when the section cannot
// be read so (today's reads then serve it): each kind of file tried in turn.
std::unique_ptr<DirectSection> direct_section(const nca* section, const char* unit);

// A stream of sections read directly, one reading position (a cursor) per lane.
class DirectStream {
public:
    // Readers of every section from input on, checked and closed again (with the files) until
    // a cursor reaches them; not ok() when one has none.
    DirectStream(nca* input, const char* unit);
    ~DirectStream();
    bool ok() const { return ok_; }
    long unitBytes() const { return unitBytes_; }
    // Whether any section's reader decodesAhead.
    bool decodesAhead() const { return decodesAhead_; }

    struct Cursor {
        long pos = 0;        // stream index of the next value
        long hi = 0;         // end of the lane
        size_t section = 0;  // the section that holds pos
    };
    Cursor cursor(long pos, long hi) const;
    // The cursor's next unit into unit, the cursor moved past it; false when the lane is
    // read. Library thread.
    bool fetch(Cursor& cursor, StreamUnit& unit);
    // Closes the readers (and the netCDF files) of the sections that end at or before stream
    // index pos, which no cursor will come back to. Library thread.
    void passed(long pos);

private:
    struct Member;
    void reopen(Member& m);
    // Closes member k's reader, and its file unless another open reader (or, forGood, a
    // later member) has it.
    void close(size_t k, bool forGood);
    void closeLeastRecentlyUsed(size_t keep);
    std::vector<Member> members_;
    unsigned long fetches_ = 0;
    const char* unit_;
    bool ok_ = false;
    long unitBytes_ = 0;
    bool decodesAhead_ = false;
};

// In a worker: the unit's stored values into unit.batch.
inline void decode_unit(StreamUnit& unit)
{
    if (unit.source) unit.source->decode(unit);
}
