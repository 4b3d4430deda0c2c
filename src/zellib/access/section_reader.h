// section_reader.h: the one reader of a resolved section's values, an object its caller owns
// (one per reading; two readers of one section or file are independent). The preamble (the
// refusal of a section without numbers, the file and group, the unit coefficients, the read
// rule, the chunk cache) is the reader's; a traversal order chooses the reads: section order
// slab by slab from any first value, or the file's storage order for a reducer of the first
// dimensions (or, for a variable beside a section, one box of its stored values). The reader delivers raw batches (stored bytes and the unpacking that any thread
// may apply) or unpacked values. Every netCDF call is made by the thread that owns the reader.
#pragma once

#include "zellib.h"

#include <memory>
#include <vector>

// How a reader answers a failure: the module and the words its messages begin with, and what
// follows a report (the run ends, or the library rule).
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

    struct StorageWalk;

private:
    // The section's group into ncid_; false when it cannot be had (reported under failures,
    // null for a reader that reports nothing).
    bool openGroup(const ReadFailures* failures);
    bool takeUnits(const char* unit, const ReadFailures& failures);
    bool failed(int line, const ReadFailures& failures, const char* prefix, const char* what);
    long readBox(void* raw);

    const nca* section_;
    int ncid_ = -1;
    bool ok_ = false;
    const ReadFailures* failures_;
    SlabUnpacking unpacking_{};
    const slab* next_ = nullptr;             // the slab the next read brings
    const char* pendingAtt_ = nullptr;       // an attribute's name until it has been read
    std::vector<unsigned char> raw_;         // nextValues' buffers
    std::vector<double> values_;
    std::unique_ptr<StorageWalk> storage_;
    std::unique_ptr<StoredBox> box_;         // a stored box until it has been read
};
