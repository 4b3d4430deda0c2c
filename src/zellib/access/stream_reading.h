// stream_reading.h: a list of sections read as one stream of values (the first section's
// values, then the next one's), for readers that reduce or copy it: a range of the stream in
// raw batches through a pipeline (section order), every section in storage order for a
// reducer of its first dimensions, or the first section again and again as a source of
// values. The consumers (zelfold's accumulation, its writer) only take what is handed to them.
#pragma once

#include "access/read_pipeline.h"
#include "access/section_reader.h"

#include <vector>

// Reads stream indices [pos, hi) of the sections from input on, in raw batches of whole slabs
// of about targetBytes, into pipeline, with values converted from each section's units to
// unit; only the sections that the range touches are opened, the slabs before pos are not
// read. Posts every batch; the caller finishes the pipeline. Failures end the run
// (kStreamFailures).
void read_stream(nca* input, const char* unit, long pos, long hi, long targetBytes,
                 RawPipeline& pipeline);

// The number of leading section dimensions that a reduction onto N elements reduces: the
// fewest whose remaining dimensions hold N values (dimensions of one index then count as
// kept). -1 when none does or the section is no whole number of slices of N.
int reduced_dimensions(const nca* section, long N);

// Readers in storage order of every section from input on, for a reduction onto N elements,
// with values converted to unit, and in *reduced the number of reduced dimensions of each;
// none (and nothing read) when one of them cannot be read so.
std::vector<SectionReader> storage_readers(nca* input, long N, const char* unit,
                                           std::vector<int>* reduced);

// Reads every piece of reader into pipeline, which it then finishes.
void read_pieces(SectionReader& reader, RawPipeline& pipeline);

// The values of section from its start, read again as often as the caller asks (stream index
// i is section value i % size), one slab held at a time, in the section's own units; for a
// copy of any size. The section must hold values. Failures end the run.
SectionValues repeating_values(nca* section);
