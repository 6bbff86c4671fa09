// Renderers kept for reuse: a PNG or JPEG document is handed to an idle
// kestrel-render that printed documents before, instead of a process started
// for it, so that a small image costs no process start. A renderer goes back
// to the pool only after a document it ended cleanly; one that failed,
// crashed, ran out of a limit, sent anything unexpected or was stopped in the
// middle of a document is ended, as is one that has served its number of
// documents, and the next document gets a fresh one. PDF documents always
// get a renderer of their own.
//
// The front end owns the pool and passes it in the documents' Request; it
// may be shared by jobs on several threads.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace kestrel::documents {

class RendererProcess;

class RendererPool {
 public:
  // Keeps up to `idle_limit` idle renderers, each serving at most
  // `document_limit` documents.
  explicit RendererPool(size_t idle_limit = 4, int32_t document_limit = 1000);
  RendererPool(const RendererPool&) = delete;
  RendererPool& operator=(const RendererPool&) = delete;
  // Ends every idle renderer and waits for it to exit.
  ~RendererPool();

  // An idle renderer of `program` under `memory_bytes` (`reused` true), or a
  // new one; null when none could start.
  std::unique_ptr<RendererProcess> Take(const std::string& program, int64_t memory_bytes,
                                        bool& reused);
  // Takes back a renderer whose document ended cleanly; ends it instead when
  // it has served its documents, is not idle, or the pool is full.
  void Give(std::unique_ptr<RendererProcess> renderer);
  // Reaps the idle renderers that have exited (killed from outside).
  void ReapExited();
  // The pids of the idle renderers.
  std::vector<pid_t> IdlePids() const;

 private:
  const size_t idle_limit_;
  const int32_t document_limit_;
  mutable std::mutex mutex_;
  std::vector<std::unique_ptr<RendererProcess>> idle_;
};

}  // namespace kestrel::documents
