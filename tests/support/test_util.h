// Byte-stream helpers for tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "core/doc_settings.h"
#include "core/job_context.h"
#include "core/pages.h"

namespace kestrel::test {

using Bytes = std::vector<uint8_t>;

// Concatenates pieces: Cat({Bytes{...}, Repeat(0, 1728), ...}).
Bytes Cat(std::initializer_list<Bytes> parts);
Bytes Repeat(uint8_t value, size_t count);
std::string HexDump(const Bytes& bytes);

// Compares streams, printing both as hex dumps around the first difference.
::testing::AssertionResult BytesEqual(const Bytes& got, const Bytes& want);

// The built-in settings as a job without PPD or options should have them,
// written out here apart from the code that stores them.
DocSettings ExpectedBuiltinSettings();

// The 15-byte document prologue with its media code (10 for media type 0,
// 30 for 2, ...) and darkness byte.
Bytes Prologue(uint8_t media_code, uint8_t darkness);
// The header of one GS v 0 band.
Bytes BandHeader(int32_t line_bytes, int32_t rows);

// A packed page whose bytes differ from row to row, so that a lost or
// misplaced row shows.
BitPage NumberedBitPage(int32_t line_bytes, int32_t rows);
// A packed page holding `bytes` (line_bytes x rows of them).
BitPage BitPageOf(int32_t line_bytes, int32_t rows, const Bytes& bytes);
// The bytes of rows from..from + count - 1 of a packed page; all of them.
Bytes PageRows(const BitPage& page, int32_t from, int32_t count);
Bytes PageBytes(const BitPage& page);

// Gray2Bytes by the halftone mode of the setting `mode` (any number, decoded
// as the pipeline decodes it) on the first line_bytes x 8 x rows bytes of
// `gray` into the first line_bytes x rows of `bits`, each held in a page
// buffer as the pipeline holds them; both take back what the call left.
// Returns its result.
bool Gray2BytesOn(Bytes& gray, Bytes& bits, int32_t line_bytes, int32_t rows, int32_t mode,
                  const JobContext& job = {});

}  // namespace kestrel::test
