// A kestrel-render child process as the parent sees it: its pid, the pipe its
// records come on and, for a renderer that serves image documents one after
// another, the socket each document is handed to it on.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace kestrel::documents {

class RendererProcess {
 public:
  // kestrel-render for one document: `args` its command line (the program
  // first), `document` its standard input, which is closed here. Null when
  // it cannot start.
  static std::unique_ptr<RendererProcess> StartForDocument(const std::vector<std::string>& args,
                                                           int document);
  // kestrel-render serving image documents under an address-space limit of
  // `memory_bytes` (0: none). Null when it cannot start.
  static std::unique_ptr<RendererProcess> StartServing(const std::string& program,
                                                       int64_t memory_bytes);

  RendererProcess(const RendererProcess&) = delete;
  RendererProcess& operator=(const RendererProcess&) = delete;
  // Kills and reaps a renderer still running.
  ~RendererProcess();

  // Hands a serving renderer its next document: the per-document arguments
  // (without the program) and the document's descriptor, which it gets a
  // copy of. False when the request is too large or could not be sent.
  bool SendDocument(const std::vector<std::string>& args, int document);
  // Whether a serving renderer is alive and has written nothing since its
  // last document: fit to take the next one. Reaps one that has exited.
  bool Idle();
  // Waits for the renderer to exit, killing it first (`kill_now`) or when
  // it has not exited within a grace time.
  void Reap(bool kill_now);
  // Tells a serving renderer to exit (its socket closes), without waiting.
  void Dismiss();

  int records() const { return records_; }
  pid_t pid() const { return pid_; }
  int status() const { return status_; }
  const std::string& program() const { return program_; }
  int64_t memory_bytes() const { return memory_bytes_; }
  // Documents handed to a serving renderer.
  int32_t documents() const { return documents_; }

 private:
  RendererProcess() = default;
  bool ExitsWithin(int64_t milliseconds);
  static std::unique_ptr<RendererProcess> Spawn(const std::vector<std::string>& args, int input);

  pid_t pid_ = -1;
  bool reaped_ = false;
  int status_ = 0;
  int records_ = -1;
  int requests_ = -1;
  std::string program_;
  int64_t memory_bytes_ = 0;
  int32_t documents_ = 0;
};

// The longest request a serving renderer takes: longer ones (very many page
// ranges) go to a renderer of their own.
inline constexpr size_t kMaxRequestBytes = 65536;

}  // namespace kestrel::documents
