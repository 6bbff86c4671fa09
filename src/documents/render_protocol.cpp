/*
 * Both directions of the record stream between a renderer and its parent. The encoders build
 * records as byte vectors; RecordReader takes the same bytes back from a ByteSource and checks
 * each field before relying on it. ReadHello comes first, then Next until an end or error record,
 * where the caller must stop by itself because those also return Ok. The page counters are never
 * reset, so each document needs a new reader, and a failure may leave the stream in the middle of
 * a record with no way to resume.
 */
#include "documents/render_protocol.h"

#include <algorithm>
#include <cstring>

namespace kestrel::documents {
namespace {

// None marks a code outside 1 to 3, which Next turns into Malformed.
ErrorKind KindOf(uint32_t code) {
  switch (code) {
    case 1: return ErrorKind::Format;
    case 2: return ErrorKind::Password;
    case 3: return ErrorKind::Unprintable;
    default: return ErrorKind::None;
  }
}

// Kinds other than Format and Password go out as 3, so even None reaches the reader as
// Unprintable.
uint32_t CodeOf(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::Format: return 1;
    case ErrorKind::Password: return 2;
    default: return 3;
  }
}

// Diagnostic text shows as one line of printable ASCII.
void Clean(std::string& text) {
  // Bytes from 0x80 up are replaced whether char is signed (negative, so below 0x20) or unsigned
  // (above 0x7e). A two-byte UTF-8 letter becomes two spaces.
  for (char& c : text) {
    if (c < 0x20 || c > 0x7e) c = ' ';
  }
}

// What a read inside a record came to: an end there cuts the record short.
ParseResult Inside(ReadStatus status) {
  switch (status) {
    case ReadStatus::Ok: return ParseResult::Ok;
    case ReadStatus::Eof: return ParseResult::Truncated;
    case ReadStatus::Failed: return ParseResult::Failed;
  }
  return ParseResult::Failed;
}

}  // namespace

bool PageSelected(const std::vector<PageRange>& ranges, int64_t number) {
  if (ranges.empty()) return true;
  // Both ends of a range count: 2 to 4 selects 2, 3 and 4.
  return std::any_of(ranges.begin(), ranges.end(),
                     [&](const PageRange& r) { return number >= r.first && number <= r.last; });
}

ParseResult RecordReader::Word(uint32_t& value, bool first) {
  // A record's first byte alone, so that an end there is told from an end
  // inside the record.
  uint8_t b[4];
  const size_t head = first ? 1 : 0;
  if (head > 0) {
    switch (source_.Read(b, head)) {
      case ReadStatus::Ok: break;
      case ReadStatus::Eof: return ParseResult::Eof;
      case ReadStatus::Failed: return ParseResult::Failed;
    }
  }
  // Reads the remaining three bytes of a first word, or all four of a later one; an end here is
  // Truncated. The caller's value is set only on success.
  if (ParseResult r = Inside(source_.Read(b + head, 4 - head)); r != ParseResult::Ok) return r;
  // Bytes 2, 1, 0, 0 give 258. The casts precede the shifts so that a high top byte is not shifted
  // into the sign bit of an int.
  value = uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
  return ParseResult::Ok;
}

ParseResult RecordReader::Text(std::string& text) {
  uint32_t length = 0;
  if (ParseResult r = Word(length, false); r != ParseResult::Ok) return r;
  // The length comes from the stream, so it is checked before it sizes a read into the fixed
  // buffer.
  if (length > kMaxMessageBytes) return ParseResult::Malformed;
  uint8_t buffer[kMaxMessageBytes];
  if (ParseResult r = Inside(source_.Read(buffer, length)); r != ParseResult::Ok) return r;
  text.assign(reinterpret_cast<const char*>(buffer), length);
  Clean(text);
  return ParseResult::Ok;
}

ParseResult RecordReader::ReadHello() {
  uint32_t magic = 0, version = 0;
  if (ParseResult r = Word(magic, true); r != ParseResult::Ok) return r;
  if (ParseResult r = Word(version, false); r != ParseResult::Ok) return r;
  return magic == kProtocolMagic && version == kProtocolVersion ? ParseResult::Ok
                                                                : ParseResult::Malformed;
}

ParseResult RecordReader::Next(Record& record, std::string& detail) {
  // Nothing of the previous record, its picture included, carries over into this one.
  record = Record{};
  uint32_t type = 0;
  if (ParseResult r = Word(type, true); r != ParseResult::Ok) return r;
  switch (RecordType(type)) {
    case RecordType::Log:
      record.type = RecordType::Log;
      if (ParseResult r = Text(record.text); r != ParseResult::Ok) {
        if (r == ParseResult::Malformed) detail = "a diagnostic line too long";
        return r;
      }
      return ParseResult::Ok;
    case RecordType::Error: {
      record.type = RecordType::Error;
      uint32_t code = 0;
      if (ParseResult r = Word(code, false); r != ParseResult::Ok) return r;
      record.kind = KindOf(code);
      if (record.kind == ErrorKind::None) {
        detail = "an unknown error kind";
        return ParseResult::Malformed;
      }
      if (ParseResult r = Text(record.text); r != ParseResult::Ok) {
        if (r == ParseResult::Malformed) detail = "an error message too long";
        return r;
      }
      return ParseResult::Ok;
    }
    case RecordType::End: {
      record.type = RecordType::End;
      uint32_t pages = 0;
      if (ParseResult r = Word(pages, false); r != ParseResult::Ok) return r;
      // The count is of page records, not the last page number: after pages 1 and 3 the end record
      // must say 2.
      if (pages != uint32_t(pages_)) {
        detail = "a page count that is not the pages sent";
        return ParseResult::Malformed;
      }
      record.pages = pages_;
      return ParseResult::Ok;
    }
    case RecordType::Page: break;
    default: detail = "a record of unknown type"; return ParseResult::Malformed;
  }

  record.type = RecordType::Page;
  uint32_t number = 0, width = 0, height = 0;
  for (uint32_t* v : {&number, &width, &height}) {
    if (ParseResult r = Word(*v, false); r != ParseResult::Ok) return r;
  }
  // last_page_ starts at 0, so page 0 is refused too. After page 3, another 3 or a 2 is refused,
  // while 5 passes if selected. The INT32_MAX bound lets the number fit record.number below.
  if (number <= last_page_ || number > uint32_t(INT32_MAX) || !PageSelected(rule_.ranges, number)) {
    detail = "a page number out of order or not asked for";
    return ParseResult::Malformed;
  }
  const uint32_t max_height = rule_.height > 0 ? uint32_t(rule_.height) : uint32_t(kMaxMediaLength);
  const bool height_ok = rule_.height > 0 ? height == uint32_t(rule_.height)
                                          : height >= 8 && height <= max_height && height % 8 == 0;
  if (width != uint32_t(rule_.width) || !height_ok) {
    detail = "a page size other than the media's";
    return ParseResult::Malformed;
  }
  // Allocate is given the width in units of 8 dots: 832 becomes 104. The division is exact because
  // the width has just been matched to the rule's, a multiple of 8.
  record.picture =
      GrayPage::Allocate(int32_t(width / 8), int32_t(height), BufferKind::GrayPage, job_);
  if (!record.picture) return ParseResult::NoMemory;
  if (ParseResult r = Inside(source_.Read(record.picture.data(), record.picture.bytes()));
      r != ParseResult::Ok) {
    // A partly filled picture is dropped, so the caller never gets one with missing rows.
    record.picture = GrayPage();
    return r;
  }
  record.number = int32_t(number);
  // The counters move only once the whole page has arrived.
  last_page_ = number;
  ++pages_;
  return ParseResult::Ok;
}

void AppendWord(std::vector<uint8_t>& out, uint32_t value) {
  for (int i = 0; i < 4; ++i) out.push_back(uint8_t(value >> (8 * i)));
}

std::vector<uint8_t> EncodeHello() {
  std::vector<uint8_t> out;
  AppendWord(out, kProtocolMagic);
  AppendWord(out, kProtocolVersion);
  return out;
}

static void AppendText(std::vector<uint8_t>& out, const std::string& text) {
  // Longer text is cut so that the reader does not refuse the record: 1500 bytes go out as the
  // first 1024, with 1024 as the length.
  const size_t n = std::min<size_t>(text.size(), kMaxMessageBytes);
  AppendWord(out, uint32_t(n));
  out.insert(out.end(), text.begin(), text.begin() + ptrdiff_t(n));
}

std::vector<uint8_t> EncodeLog(const std::string& text) {
  std::vector<uint8_t> out;
  AppendWord(out, uint32_t(RecordType::Log));
  AppendText(out, text);
  return out;
}

// Only the header: the caller must write width x height pixel bytes right after it, as SendPage
// does.
std::vector<uint8_t> EncodePageHeader(uint32_t number, uint32_t width, uint32_t height) {
  std::vector<uint8_t> out;
  for (uint32_t v : {uint32_t(RecordType::Page), number, width, height}) AppendWord(out, v);
  return out;
}

std::vector<uint8_t> EncodeEnd(uint32_t pages) {
  std::vector<uint8_t> out;
  AppendWord(out, uint32_t(RecordType::End));
  AppendWord(out, pages);
  return out;
}

std::vector<uint8_t> EncodeError(ErrorKind kind, const std::string& text) {
  std::vector<uint8_t> out;
  AppendWord(out, uint32_t(RecordType::Error));
  AppendWord(out, CodeOf(kind));
  AppendText(out, text);
  return out;
}

ReadStatus MemorySource::Read(uint8_t* data, size_t size) {
  // offset_ never passes size_, so the subtraction cannot wrap. A read that asks for too much
  // copies nothing and uses up the rest, so later reads of one byte or more also give Eof.
  if (size > size_ - offset_) {
    offset_ = size_;
    return ReadStatus::Eof;
  }
  if (size > 0) std::memcpy(data, data_ + offset_, size);
  offset_ += size;
  return ReadStatus::Ok;
}

}  // namespace kestrel::documents
