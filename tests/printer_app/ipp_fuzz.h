// Random IPP requests for the printer application, as a hostile network
// would send them: operations the server takes, with attributes it knows
// given values of every syntax (wrong tags, out-of-band values, huge
// strings, extreme integers, deep and absurd collections such as media-col),
// documents that are right, wrong or cut short, and byte-level damage to the
// encoded request itself (lengths, tags, truncation).
#pragma once

#include <cups/ipp.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace kestrel::test {

using Bytes = std::vector<uint8_t>;

// What one request is sent to: the resource path and the message body
// (encoded IPP, then the document, if any).
struct FuzzRequest {
  std::string resource;
  Bytes body;
  std::string operation;  // its name, for reports
};

class IppFuzzer {
 public:
  // Requests for the printer `printer` of the server at `port`, the same
  // sequence for the same seed.
  IppFuzzer(uint64_t seed, int port, std::string printer);

  FuzzRequest Next();

 private:
  uint64_t Below(uint64_t n) { return n == 0 ? 0 : rng_() % n; }
  bool OneIn(uint64_t n) { return Below(n) == 0; }

  void AddAttribute(ipp_t* ipp, ipp_tag_t group, int depth);
  void AddValue(ipp_t* ipp, ipp_tag_t group, const char* name, int depth);
  ipp_t* MediaCol(ipp_tag_t group, int depth);
  ipp_t* Collection(ipp_tag_t group, int depth);
  std::string Text();
  int Integer();
  Bytes Document(std::string& format);
  void Damage(Bytes& bytes);

  std::mt19937_64 rng_;
  int port_;
  std::string printer_;
  std::vector<Bytes> documents_;  // right ones, made once
};

}  // namespace kestrel::test
