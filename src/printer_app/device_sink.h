// The printer stream's sink in the printer application: PAPPL's device.
#pragma once

#include <pappl/pappl.h>

#include <cstddef>
#include <cstdint>

#include "printer/output_sink.h"

namespace kestrel::app {

// Hands every write to the device (which holds small writes back in its own
// buffer); once a write fails the sink takes no more bytes.
class DeviceSink final : public OutputSink {
 public:
  explicit DeviceSink(pappl_device_t* device) : device_(device) {}
  DeviceSink(const DeviceSink&) = delete;
  DeviceSink& operator=(const DeviceSink&) = delete;

  void Write(const uint8_t* data, size_t size) override;
  void Flush() override;
  bool Failed() const override { return failed_; }

 private:
  pappl_device_t* device_;
  bool failed_ = false;
};

}  // namespace kestrel::app
