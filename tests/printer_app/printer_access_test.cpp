// Who may change the printer's state: in a network namespace of the test's
// own (net_namespace.h), another machine may print and identify the printer,
// but only the machine itself disables, enables, pauses or resumes it or
// holds and releases its new jobs. Skipped, saying why, where no namespace
// can be made.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "printer_app/app_server.h"
#include "printer_app/net_namespace.h"

namespace kestrel::test {
namespace {

constexpr const char* kPrinter = "tk51";
const Requester kRemoteUser{kRemote, "alice"};
const Requester kLocalAdmin{"127.0.0.1", "admin"};

// What the state-changing operations change.
struct PrinterState {
  bool accepting = false;  // printer-is-accepting-jobs
  ipp_pstate_t state = IPP_PSTATE_IDLE;
  bool operator==(const PrinterState&) const = default;
};

std::ostream& operator<<(std::ostream& out, const PrinterState& s) {
  return out << (s.accepting ? "accepting" : "not accepting") << ", "
             << ippEnumString("printer-state", s.state);
}

class PrinterAccess : public ::testing::Test {
 protected:
  void SetUp() override {
    // Once for the process: it stays in the namespace.
    static const std::optional<std::string> no_namespace = EnterNamespaces();
    if (no_namespace) GTEST_SKIP() << "no network namespace can be made here: " << *no_namespace;
    server_.emplace(std::vector<std::string>{"listen-hostname=*"});
    ASSERT_TRUE(server_->running());
    ASSERT_TRUE(server_->AddPrinter(kPrinter));
  }

  ipp_status_t Send(ipp_op_t op, const Requester& from) {
    return StatusOf(server_->Request(op, kPrinter, {}, from));
  }

  PrinterState State() {
    ipp_t* response = server_->Request(IPP_OP_GET_PRINTER_ATTRIBUTES, kPrinter);
    PrinterState s;
    s.accepting =
        ippGetBoolean(ippFindAttribute(response, "printer-is-accepting-jobs", IPP_TAG_BOOLEAN), 0);
    s.state = static_cast<ipp_pstate_t>(
        ippGetInteger(ippFindAttribute(response, "printer-state", IPP_TAG_ENUM), 0));
    ippDelete(response);
    return s;
  }

  std::optional<AppServer> server_;
};

TEST_F(PrinterAccess, OnlyTheMachineItselfChangesThePrinterState) {
  // Each operation, the one that undoes it and the state between. Holding
  // new jobs shows in no printer attribute: that the machine itself then
  // holds them, which is refused while they are held already, and releases
  // them, refused while they are not, shows that the other's were not taken.
  struct Case {
    ipp_op_t op, undo;
    PrinterState changed;
  };
  const PrinterState ready{true, IPP_PSTATE_IDLE};
  const Case cases[] = {
      {IPP_OP_DISABLE_PRINTER, IPP_OP_ENABLE_PRINTER, {false, IPP_PSTATE_IDLE}},
      {IPP_OP_PAUSE_PRINTER, IPP_OP_RESUME_PRINTER, {true, IPP_PSTATE_STOPPED}},
      {IPP_OP_HOLD_NEW_JOBS, IPP_OP_RELEASE_HELD_NEW_JOBS, ready},
  };
  ASSERT_EQ(State(), ready);
  for (const Case& c : cases) {
    SCOPED_TRACE(ippOpString(c.op));
    EXPECT_EQ(Send(c.op, kRemoteUser), IPP_STATUS_ERROR_FORBIDDEN);
    EXPECT_EQ(State(), ready);
    EXPECT_EQ(Send(c.op, kLocalAdmin), IPP_STATUS_OK);
    EXPECT_EQ(State(), c.changed);

    EXPECT_EQ(Send(c.undo, kRemoteUser), IPP_STATUS_ERROR_FORBIDDEN) << ippOpString(c.undo);
    EXPECT_EQ(State(), c.changed);
    EXPECT_EQ(Send(c.undo, kLocalAdmin), IPP_STATUS_OK) << ippOpString(c.undo);
    EXPECT_EQ(State(), ready);
  }

  // What every user who may print may do.
  EXPECT_EQ(Send(IPP_OP_IDENTIFY_PRINTER, kRemoteUser), IPP_STATUS_OK);
  EXPECT_EQ(State(), ready);
}

}  // namespace
}  // namespace kestrel::test
