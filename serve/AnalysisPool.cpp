/*
 * Bounds the requests taken in and runs their tasks on a fixed set of threads. TryAdmit counts a
 * request in and its ticket's destruction counts it out, while Submit only queues, so the end of a
 * task frees a thread but not a place. One mutex guards the counts, the queue and the idle
 * callback. Tickets hold a plain pointer to the pool, which must outlive them.
 */
#include "serve/AnalysisPool.h"

#include <algorithm>

namespace tarquel::serve {

AnalysisPool::Ticket& AnalysisPool::Ticket::operator=(Ticket&& other) noexcept {
  if (this != &other) {
    // The place already held goes back first; otherwise admitted_ could never return to 0.
    if (pool_ != nullptr) {
      pool_->Release();
    }
    pool_ = other.pool_;
    other.pool_ = nullptr;
  }
  return *this;
}

AnalysisPool::Ticket::~Ticket() {
  if (pool_ != nullptr) {
    pool_->Release();
  }
}

AnalysisPool::AnalysisPool(unsigned workers, unsigned queue, Metrics& metrics)
    : metrics_(metrics), workers_(std::max(1u, workers)), queue_(queue) {
  threads_.reserve(workers_);
  for (unsigned i = 0; i < workers_; ++i) {
    threads_.emplace_back([this] { Work(); });
  }
}

AnalysisPool::~AnalysisPool() {
  {
    const std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  ready_.notify_all();
  for (std::thread& thread : threads_) {
    thread.join();
  }
}

std::optional<AnalysisPool::Ticket> AnalysisPool::TryAdmit() {
  const std::lock_guard lock(mutex_);
  if (admitted_ >= workers_ + queue_) {
    return std::nullopt;
  }
  ++admitted_;
  Publish();
  return Ticket(this);
}

void AnalysisPool::Submit(std::function<void()> task) {
  {
    const std::lock_guard lock(mutex_);
    tasks_.push_back(std::move(task));
  }
  ready_.notify_one();
}

void AnalysisPool::SetQueue(unsigned queue) {
  const std::lock_guard lock(mutex_);
  // Tickets already out stay valid after a cut; new ones are refused until admitted_ falls below
  // the new sum.
  queue_ = queue;
}

std::size_t AnalysisPool::admitted() const {
  const std::lock_guard lock(mutex_);
  return admitted_;
}

void AnalysisPool::OnIdle(std::function<void()> idle) {
  const std::lock_guard lock(mutex_);
  idle_ = std::move(idle);
}

void AnalysisPool::Release() {
  std::function<void()> idle;
  {
    const std::lock_guard lock(mutex_);
    --admitted_;
    Publish();
    if (admitted_ == 0) {
      // Copied under the lock but called after it, so the callback may itself use the pool without
      // deadlock.
      idle = idle_;
    }
  }
  if (idle) {
    idle();
  }
}

void AnalysisPool::Publish() {
  metrics_.SetInFlight(static_cast<int64_t>(running_));
  // With 5 admitted and 2 running, 3 are queued. The min stops the unsigned subtraction from
  // wrapping when a ticket goes back before its task ends.
  metrics_.SetQueued(static_cast<int64_t>(admitted_ - std::min(admitted_, running_)));
}

void AnalysisPool::Work() {
  while (true) {
    std::function<void()> task;
    {
      std::unique_lock lock(mutex_);
      ready_.wait(lock, [this] { return stopping_ || !tasks_.empty(); });
      // Checked instead of stopping_, so a stopping pool still drains its queue.
      if (tasks_.empty()) {
        return;
      }
      task = std::move(tasks_.front());
      tasks_.pop_front();
      ++running_;
      Publish();
    }
    task();
    const std::lock_guard lock(mutex_);
    --running_;
    Publish();
  }
}

}  // namespace tarquel::serve
