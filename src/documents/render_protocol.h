// The records that kestrel-render writes to its standard output, and their
// reader. Every number is a 32-bit unsigned integer, little-endian.
//
//   hello   "KRND" 1                       first, once a document
//   log     1 length text                  a diagnostic line, length <= 1024
//   page    2 number width height pixels   width x height bytes, row after row
//   end     3 pages                        the number of page records sent
//   error   4 kind length text             kind: 1 format, 2 password, 3 unprintable
//
// After end or error the child writes nothing more and exits 0; a serving
// renderer writes nothing more until its next document's hello. The reader
// trusts nothing: a page's number must rise and be one the request selected,
// its width must be the media's, its height the media's (a roll: from 8 up
// to the longest page), both multiples of 8, and its pixels are read straight
// into a page picture allocated only after those checks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "documents/documents.h"

namespace kestrel::documents {

inline constexpr uint32_t kProtocolMagic = 0x444e524b;  // "KRND"
inline constexpr uint32_t kProtocolVersion = 1;
inline constexpr uint32_t kMaxMessageBytes = 1024;

enum class RecordType : uint32_t { Log = 1, Page = 2, End = 3, Error = 4 };

// Where the reader's bytes come from: fills exactly `size` bytes, or says
// why not.
enum class ReadStatus { Ok, Eof, Failed };
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  virtual ReadStatus Read(uint8_t* data, size_t size) = 0;
};

// What the reader expects of the pages.
struct PageRule {
  int32_t width = 0;   // the picture's width, a multiple of 8
  int32_t height = 0;  // its height, a multiple of 8; 0: a roll, 8 to kMaxMediaLength rounded
  std::vector<PageRange> ranges;  // empty: every page
};

// Whether page `number` (from 1) is one the ranges select.
bool PageSelected(const std::vector<PageRange>& ranges, int64_t number);

struct Record {
  RecordType type = RecordType::End;
  std::string text;                  // log and error
  ErrorKind kind = ErrorKind::None;  // error
  int32_t number = 0;                // page
  GrayPage picture;                  // page
  int32_t pages = 0;                 // end
};

enum class ParseResult {
  Ok,
  Eof,        // the stream ended where a record could start
  Truncated,  // it ended inside a record
  Failed,     // the source failed (a timeout, a cancellation)
  Malformed,  // a record broke a rule above
  NoMemory,   // a page's picture could not be allocated
};

class RecordReader {
 public:
  // Pages' pictures are allocated for `job`, which must outlive the reader.
  RecordReader(ByteSource& source, PageRule rule, const JobContext& job)
      : source_(source), rule_(std::move(rule)), job_(job) {}
  ParseResult ReadHello();
  // One record; `detail` says which rule a Malformed record broke.
  ParseResult Next(Record& record, std::string& detail);

 private:
  ParseResult Word(uint32_t& value, bool first);
  ParseResult Text(std::string& text);

  ByteSource& source_;
  PageRule rule_;
  const JobContext& job_;
  int64_t last_page_ = 0;
  int32_t pages_ = 0;
};

// Encoders for the writer (the child) and for tests.
void AppendWord(std::vector<uint8_t>& out, uint32_t value);
std::vector<uint8_t> EncodeHello();
std::vector<uint8_t> EncodeLog(const std::string& text);
std::vector<uint8_t> EncodePageHeader(uint32_t number, uint32_t width, uint32_t height);
std::vector<uint8_t> EncodeEnd(uint32_t pages);
std::vector<uint8_t> EncodeError(ErrorKind kind, const std::string& text);

// A reader over bytes in memory.
class MemorySource : public ByteSource {
 public:
  MemorySource(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  ReadStatus Read(uint8_t* data, size_t size) override;

 private:
  const uint8_t* data_;
  size_t size_;
  size_t offset_ = 0;
};

}  // namespace kestrel::documents
