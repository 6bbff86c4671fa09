/*
 * Lends renderers by ownership: Take moves one out of the idle list or starts one, and Give moves
 * it back or ends it. The mutex guards that list and is released before any wait for a process to
 * exit. The destructor takes no lock, so no other call may still be running.
 */
#include "documents/renderer_pool.h"

#include "documents/renderer_process.h"

namespace kestrel::documents {
namespace {

// Tells each renderer to exit, then waits for them all: they exit at once.
void EndAll(std::vector<std::unique_ptr<RendererProcess>>& renderers) {
  // All sockets close before the first wait, so the renderers exit side by side, not in turn.
  for (auto& r : renderers) r->Dismiss();
  for (auto& r : renderers) r->Reap(false);
  renderers.clear();
}

}  // namespace

RendererPool::RendererPool(size_t idle_limit, int32_t document_limit)
    : idle_limit_(idle_limit), document_limit_(document_limit) {}

RendererPool::~RendererPool() { EndAll(idle_); }

std::unique_ptr<RendererProcess> RendererPool::Take(const std::string& program,
                                                    int64_t memory_bytes, bool& reused) {
  for (;;) {
    std::unique_ptr<RendererProcess> renderer;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      for (auto it = idle_.rbegin(); it != idle_.rend(); ++it) {
        if ((*it)->program() == program && (*it)->memory_bytes() == memory_bytes) {
          renderer = std::move(*it);
          // A reverse iterator's base() is one element further on: for the last of three, base()
          // is end(), while next(it).base() is index 2, the slot just emptied.
          idle_.erase(std::next(it).base());
          break;
        }
      }
    }
    if (!renderer) break;
    if (renderer->Idle()) {
      reused = true;
      return renderer;
    }
    // Ended while idle: the destructor reaps it.
  }
  reused = false;
  return RendererProcess::StartServing(program, memory_bytes);
}

void RendererPool::Give(std::unique_ptr<RendererProcess> renderer) {
  // The count includes the document just ended: with a limit of 1000, a renderer is kept after its
  // 999th and ended after its 1000th.
  if (renderer->documents() < document_limit_ && renderer->Idle()) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (idle_.size() < idle_limit_) {
      idle_.push_back(std::move(renderer));
      return;
    }
  }
  renderer->Dismiss();
  renderer->Reap(false);
}

void RendererPool::ReapExited() {
  std::vector<std::unique_ptr<RendererProcess>> ended;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto it = idle_.begin(); it != idle_.end();) {
      if ((*it)->Idle()) {
        ++it;
      } else {
        ended.push_back(std::move(*it));
        it = idle_.erase(it);
      }
    }
  }
  EndAll(ended);
}

std::vector<pid_t> RendererPool::IdlePids() const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<pid_t> pids;
  for (const auto& r : idle_) pids.push_back(r->pid());
  return pids;
}

}  // namespace kestrel::documents
