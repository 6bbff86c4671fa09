// Byte-stream helpers for tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "filter/doc_settings.h"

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

}  // namespace kestrel::test
