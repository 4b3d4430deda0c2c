// section_reader.cpp: the reader's preamble (refusal, file and group, unit coefficients, read
// rule, chunk cache), its failure policies and its section-order traversal: slab after slab
// of the plan (or the one attribute read), raw into batches or unpacked into the reader's own
// buffer. The storage-order traversal is storage_order.cpp's; the slab reads are nca_io.cpp's.
#include "access/chunk_cache.h"
#include "access/classic_read.h"
#include "access/element_conversion.h"
#include "access/netcdf_types.h"
#include "access/open_files.h"
#include "access/section_conventions.h"
#include "access/storage_walk.h"
#include "core/progress_meter.h"
#include "resolution/file_length.h"
#include "resolution/name_failures.h"
#include "zellib_reading.h"

#include <algorithm>
#include <new>
#include <string>

const ReadFailures kWholeSectionFailures{"get_var", "get_var", "get_var", "group not found",
                                         false, false};
const ReadFailures kStreamFailures{"nca_io", "open_nca", "nca_get_slab", "unable to open file",
                                   true, true};

bool SectionReader::failed(int line, const ReadFailures& failures, const char* prefix,
                           const char* what)
{
    ok_ = false;
    const std::string message = std::string(prefix) + ": " + what;
    if (failures.fatal) fatal_error(line, failures.module, message.c_str());
    return fail(line, failures.module, message.c_str(), false);
}

// "No attribute units of temp in resolve.nc (its attributes: ...)" for attribute section s.
static std::string missingAttribute(int ncid, const nca* s)
{
    const std::string owner = s->varid == NC_GLOBAL ? std::string("the file")
                                                    : std::string("variable ") + s->varname;
    return std::string("No attribute ") + s->attname + " of " + owner + " in " + place_of(ncid) +
           " (its attributes: " + attribute_names(ncid, s->varid) + ")";
}

// The report of the first index of slab s that lies beyond its dimension (the record
// dimension may have grown less far than a section asks), empty when all lie inside.
static std::string indexOutside(int ncid, const nca* section, const slab* s)
{
    int dimids[NC_MAX_VAR_DIMS];
    if (nc_inq_vardimid(ncid, section->varid, dimids) != NC_NOERR) return "";
    for (int d = 0; d < section->rank; ++d) {
        size_t length = 0;
        char name[NC_MAX_NAME + 1] = "";
        if (s->count[d] < 1 || nc_inq_dim(ncid, dimids[d], name, &length) != NC_NOERR) continue;
        const long last = s->start[d] + (s->count[d] - 1) * s->stride[d];
        const long n = static_cast<long>(length);
        if (last < n) continue;
        const std::string range =
            n ? " (" + std::to_string(-n) + " to " + std::to_string(n - 1) + ")" : "";
        return "Index " + std::to_string(last) + " outside dimension " + name + " of length " +
               std::to_string(n) + range + " of " + section->varname + " in " + place_of(ncid);
    }
    return "";
}

bool SectionReader::openGroup(const ReadFailures* failures)
{
    const int file = open_for_reading(section_->filename, &opening_);
    ncid_ = file < 0 ? -1 : group_id(file, section_);
    if (ncid_ >= 0) {
        takeClassic();
        return true;
    }
    // netCDF's own policy has reported an open that failed.
    if (!failures || (file < 0 && !failures->reportUnopenedFile)) return ok_ = false;
    return failed(__LINE__, *failures, failures->opening, failures->noGroup);
}

bool SectionReader::reattach()
{
    unsigned long opening = 0;
    if (open_for_reading(section_->filename, &opening) >= 0 && opening == opening_) return true;
    if (!openGroup(failures_)) return false;
    holdChunks();
    return true;
}

// The one place where the read rule is built: every traversal unpacks by it.
bool SectionReader::takeUnits(const char* unit, const ReadFailures& failures)
{
    if (!reading_rule(section_, unit, &unpacking_.rule))
        return failed(__LINE__, failures, failures.opening,
                      "error in unit conversion using unitCoeffs");
    return true;
}

SectionReader::SectionReader(const nca* section, const char* unit,
                             const ReadFailures& failures, long first)
    : section_(section), failures_(&failures)
{
    const std::string refusal = value_refusal(section);
    if (!refusal.empty()) {
        failed(__LINE__, failures, failures.opening, refusal.c_str());
        return;
    }
    if (!takeUnits(unit, failures) || !openGroup(&failures)) return;
    holdChunks();
    // A missing attribute has no type (0): nothing to read, and the owner's attributes to name.
    if (section->attname && !section->type) {
        failed(__LINE__, failures, failures.reading, missingAttribute(ncid_, section).c_str());
        return;
    }
    const long length = section->type ? type_length(section->type) : 1;
    if (length < 1) return;
    unpacking_.type = section->type;
    unpacking_.typeLength = length;
    next_ = section->slabs;
    pendingAtt_ = section->attname;
    // Slabs lie in section order, each starting where the one before it ends.
    while (next_ && (next_->offset + next_->nbytes) / length <= first) next_ = next_->next;
    ok_ = true;
}

SectionReader::SectionReader(const nca* section, Strings)
    : section_(section), failures_(&kWholeSectionFailures)
{
    const std::string refusal = string_refusal(section);
    if (!refusal.empty()) {
        failed(__LINE__, *failures_, failures_->opening, refusal.c_str());
        return;
    }
    if (!openGroup(failures_)) return;
    unpacking_.type = section->type;
    unpacking_.typeLength = sizeof(char*);
    next_ = section->slabs;
    pendingAtt_ = section->attname;
    ok_ = true;
}

SectionReader::SectionReader(StoredBox box)
    : section_(nullptr), ok_(true), failures_(nullptr),
      box_(std::make_unique<StoredBox>(std::move(box)))
{
    unpacking_.typeLength = box_->typeLength;
}

// The box's one read; -1 when it has been read or fails.
long SectionReader::readBox(void* raw)
{
    if (!ok_ || !box_) return -1;
    const std::unique_ptr<StoredBox> box = std::move(box_);
    if (nc_get_vara(box->ncid, box->varid, box->start.data(), box->count.data(), raw) !=
        NC_NOERR) {
        ok_ = false;
        return -1;
    }
    long n = 1;
    for (const size_t count : box->count) n *= static_cast<long>(count);
    return n;
}

SectionReader::~SectionReader() = default;
SectionReader::SectionReader(SectionReader&&) noexcept = default;

long SectionReader::slabStart() const
{
    return next_ ? next_->offset / unpacking_.typeLength : 0;
}

long SectionReader::pendingBytes() const
{
    if (box_ && ok_) {
        long bytes = box_->typeLength;
        for (const size_t count : box_->count) bytes *= static_cast<long>(count);
        return bytes;
    }
    if (!ok_ || (!next_ && !pendingAtt_)) return -1;
    return pendingAtt_ ? section_->size * unpacking_.typeLength : next_->nbytes;
}

bool SectionReader::reportCut()
{
    const std::string what = std::string("File shorter than its header says: ") + section_->filename;
    return failed(__LINE__, *failures_, failures_->reading, what.c_str());
}

bool SectionReader::fileHolds(const slab* s)
{
    return slab_in_file(section_->filename, section_->varid, section_->rank, s) || reportCut();
}

// Values are read from the file's bytes only for a variable whose header the library
// confirms; a group the library opened anew (a file closed and opened again) is checked anew.
void SectionReader::takeClassic()
{
    classic_.reset();
    if (section_ && !section_->attname && section_->type)
        classic_ = zelclassic::ClassicSource::open(section_->filename, ncid_, section_->varid);
}

bool SectionReader::fileOrderSwapped() const
{
    return classic_ && zelclassic::kFileOrderSwapped;
}

bool SectionReader::readSlabBytes(const slab* s, void* raw, bool fileOrder)
{
    const long length = unpacking_.typeLength;
    const bool swapped = zelclassic::kFileOrderSwapped;
    const zelclassic::SlabRead read = classic_ ? classic_->read(s, raw) : zelclassic::SlabRead::outside;
    if (read == zelclassic::SlabRead::cut) return reportCut();
    if (read == zelclassic::SlabRead::done) {
        if (swapped && !fileOrder) zelclassic::swap_bytes(raw, s->nbytes / length, length);
        return true;
    }
    if (read == zelclassic::SlabRead::failed ||
        read_slab(ncid_, section_->varid, section_->rank, s, length, raw) != 0)
        return failed(__LINE__, *failures_, failures_->reading, "error calling ncvargetg");
    if (swapped && fileOrder) zelclassic::swap_bytes(raw, s->nbytes / length, length);
    return fileHolds(s);
}

long SectionReader::readRaw(void* raw) { return readNext(raw, false); }

long SectionReader::readNext(void* raw, bool fileOrder)
{
    if (box_) return readBox(raw);
    if (pendingBytes() < 0) return -1;
    const ReadFailures& f = *failures_;
    if (!reattach()) return -1;
    if (pendingAtt_) {
        if (ncattget(ncid_, section_->varid, pendingAtt_, raw) == -1) {
            failed(__LINE__, f, f.reading, "error calling ncattget");
            return -1;
        }
        pendingAtt_ = nullptr;
        return section_->size;
    }
    const std::string outside = indexOutside(ncid_, section_, next_);
    if (!outside.empty()) {
        failed(__LINE__, f, f.reading, outside.c_str());
        return -1;
    }
    if (!readSlabBytes(next_, raw, fileOrder)) return -1;
    const long n = next_->nbytes / unpacking_.typeLength;
    next_ = next_->next;
    progress_advance(n);
    return n;
}

const double* SectionReader::nextValues(long* n)
{
    const long bytes = pendingBytes();
    if (bytes < 0) return nullptr;
    const long values = bytes / unpacking_.typeLength;
    try {
        // At least one element each, so that an empty slab or attribute is no failure.
        if (raw_.size() < static_cast<size_t>(std::max(bytes, 1L)))
            raw_.resize(static_cast<size_t>(std::max(bytes, 1L)));
        if (values_.size() < static_cast<size_t>(std::max(values, 1L)))
            values_.resize(static_cast<size_t>(std::max(values, 1L)));
    } catch (const std::bad_alloc&) {
        failed(__LINE__, *failures_, failures_->reading, "error calling malloc");
        return nullptr;
    }
    SlabUnpacking unpacking = unpacking_;
    unpacking.swapped = fileOrderSwapped();
    *n = readNext(raw_.data(), unpacking.swapped);
    if (*n < 0) return nullptr;
    unpack_raw(unpacking, raw_.data(), *n, values_.data());
    return values_.data();
}

long SectionReader::fillBatch(RawBatch& batch, long pos, long end, long targetBytes)
{
    long bytes = pendingBytes();
    if (bytes < 0) return -1;
    const long first = slabStart();
    batch.unpacking = unpacking_;
    batch.unpacking.swapped = fileOrderSwapped();
    batch.used = 0;
    batch.from = pos - first;
    long n = 0;
    do {
        if (static_cast<long>(batch.bytes.size()) < batch.used + bytes)
            batch.bytes.resize(static_cast<size_t>(std::max(batch.used + bytes, targetBytes)));
        n += readNext(batch.bytes.data() + batch.used, batch.unpacking.swapped);
        batch.used += bytes;
    } while (batch.used < targetBytes && first + n < end && (bytes = pendingBytes()) >= 0);
    batch.take = std::min(n, end - first) - batch.from;
    return first + n;
}
