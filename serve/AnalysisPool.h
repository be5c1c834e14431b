#pragma once
// A bounded number of analyses behind a bounded queue. A request is admitted (takes a ticket)
// when its head has arrived, before its body is read, and holds the ticket until its answer is
// written; at most workers + queue tickets are out at once, so the bodies held in memory are
// bounded by (workers + queue) x the largest body. A request that finds no ticket is refused
// at once (503). The tasks run on the pool's own threads, the earliest first.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "serve/Metrics.h"

namespace tarquel::serve {

class AnalysisPool {
 public:
  // Gives one admitted request's place back when it is destroyed.
  class Ticket {
   public:
    Ticket(Ticket&& other) noexcept : pool_(other.pool_) { other.pool_ = nullptr; }
    Ticket& operator=(Ticket&& other) noexcept;
    Ticket(const Ticket&) = delete;
    Ticket& operator=(const Ticket&) = delete;
    ~Ticket();

   private:
    friend class AnalysisPool;
    explicit Ticket(AnalysisPool* pool) : pool_(pool) {}
    AnalysisPool* pool_;
  };

  AnalysisPool(unsigned workers, unsigned queue, Metrics& metrics);
  // Runs the tasks already queued, then joins the threads.
  ~AnalysisPool();
  AnalysisPool(const AnalysisPool&) = delete;
  AnalysisPool& operator=(const AnalysisPool&) = delete;

  // A ticket, or nullopt when workers + queue requests hold one.
  std::optional<Ticket> TryAdmit();
  // Runs task on a worker thread, after the tasks queued before it. The caller keeps its
  // ticket until the answer is out.
  void Submit(std::function<void()> task);

  // A new queue length for the tickets taken from now on.
  void SetQueue(unsigned queue);
  std::size_t admitted() const;
  // Called, from whichever thread gives back the last ticket, whenever none is left out.
  void OnIdle(std::function<void()> idle);

 private:
  void Work();
  void Release();
  void Publish();  // the gauges, under mutex_

  Metrics& metrics_;
  const unsigned workers_;
  unsigned queue_;
  mutable std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> tasks_;
  std::size_t admitted_ = 0;
  std::size_t running_ = 0;
  bool stopping_ = false;
  std::function<void()> idle_;
  std::vector<std::thread> threads_;
};

}  // namespace tarquel::serve
