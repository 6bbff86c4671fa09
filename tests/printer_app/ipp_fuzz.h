// Random IPP requests for the printer application, as a hostile network
// would send them: operations the server takes, with attributes it knows
// given values of every syntax (wrong tags, out-of-band values, huge
// strings, extreme integers, deep and absurd collections such as media-col),
// the printer's own settings and defaults with values near the right ones,
// groups repeated or out of order, documents that are right, wrong or cut
// short, and byte-level damage to the encoded request itself (lengths, tags,
// truncation). The jobs and subscriptions the server answers with are used
// by later requests: a created job gets its document, jobs are held,
// released, closed and cancelled.
#pragma once

#include <cups/ipp.h>

#include <cstdint>
#include <deque>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "printer_app/raw_ipp.h"

namespace kestrel::test {

using Bytes = std::vector<uint8_t>;

class IppFuzzer {
 public:
  // Requests for the printer `printer` of the server at `port`, the same
  // sequence for the same seed and answers.
  IppFuzzer(uint64_t seed, int port, std::string printer);

  RawRequest Next();
  // Takes the job and subscription ids that the answer to the last request
  // names (the answer's IPP message), for the requests that follow.
  void Learn(const Bytes& answer);

 private:
  // A request that follows from an earlier one: for one job that an answer
  // named, or to the printer.
  struct FollowUp {
    ipp_op_t op;
    int job_id;
    bool with_document;  // for Print-Job and Send-Document
  };

  uint64_t Below(uint64_t n) { return n == 0 ? 0 : rng_() % n; }
  bool OneIn(uint64_t n) { return Below(n) == 0; }

  RawRequest Build(ipp_op_t op, bool system, std::optional<FollowUp> follow_up);
  void AddTarget(ipp_t* request, ipp_op_t op, bool system, int job_id);
  void AddOperationValues(ipp_t* request, ipp_op_t op, std::optional<FollowUp> follow_up);
  void AddAttributes(ipp_t* request, ipp_op_t op);
  void AddKnownAttributes(ipp_t* request, ipp_op_t op);
  void AddAttribute(ipp_t* ipp, ipp_tag_t group, int depth);
  void AddKnown(ipp_t* ipp, ipp_tag_t group);
  void AddValue(ipp_t* ipp, ipp_tag_t group, const char* name, int depth);
  void AddSubscription(ipp_t* request, ipp_op_t op);
  ipp_t* MediaCol(ipp_tag_t group, int depth);
  ipp_t* Collection(ipp_tag_t group, int depth);
  std::string Text();
  int Integer();
  int InRange(int low, int high);
  int JobId();
  int SubscriptionId();
  Bytes Document(std::string& format);
  void Damage(Bytes& bytes);
  void PlanFollowUps(int job_id);
  void PlanUndo(ipp_op_t op);

  std::mt19937_64 rng_;
  int port_;
  std::string printer_;
  std::vector<Bytes> documents_;  // right ones, made once
  ipp_op_t last_op_ = IPP_OP_CUPS_NONE;
  std::vector<int> jobs_;  // the latest jobs the server named
  std::vector<int> subscriptions_;
  std::deque<FollowUp> follow_ups_;
  // The request being built is one the server should take: only attributes
  // it knows, with supported values, and nothing damaged, so that jobs get
  // printed and settings changed.
  bool clean_ = false;
};

// A run of requests as one file, for a replay: each request as a line
// "<resource> <operation> <bytes>" and its body.
Bytes WriteRequests(const std::deque<RawRequest>& requests);
// The requests of such a file; nothing when it is not one.
std::optional<std::vector<RawRequest>> ReadRequests(const Bytes& file);

}  // namespace kestrel::test
