// The printer stream's sink in the printer application: PAPPL's device.
#pragma once

#include <pappl/pappl.h>

#include <cstddef>
#include <cstdint>

#include "printer/output_sink.h"

namespace kestrel::app {

// Hands every write to the device (which holds small writes back in its own
// buffer); once a write fails the sink takes no more bytes, and the job's log
// and job-state-message say why.
class DeviceSink final : public OutputSink {
 public:
  DeviceSink(pappl_job_t* job, pappl_device_t* device);
  DeviceSink(const DeviceSink&) = delete;
  DeviceSink& operator=(const DeviceSink&) = delete;

  void Write(const uint8_t* data, size_t size) override;
  void Flush() override;
  bool Failed() const override { return failed_; }

 private:
  size_t DeviceBytes() const;
  void Fail(int error);

  pappl_job_t* job_;
  pappl_device_t* device_;
  // What the device had written when the sink was made, and what the sink
  // has handed it since.
  size_t start_bytes_ = 0;
  size_t handed_ = 0;
  bool failed_ = false;
};

}  // namespace kestrel::app
