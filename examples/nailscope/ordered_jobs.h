// Tasks 0..n-1 run on a fixed set of worker threads, their results taken by
// one consumer strictly in task order. A worker may run ahead of the
// consumer by at most `window` tasks, so memory is bounded by the workers
// and the window, not by the number of tasks. The work function must not
// throw: what fails is part of its result.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace nailscope {

template <typename Result>
class OrderedJobs {
 public:
  // work(worker, task, result) fills *result (a fresh Result) for `task`,
  // on the thread of worker 0..workers-1.
  using Work = std::function<void(uint32_t worker, size_t task, Result* result)>;

  OrderedJobs(uint32_t workers, size_t tasks, size_t window, Work work)
      : tasks_(tasks), work_(std::move(work)), slots_(window) {
    for (uint32_t w = 0; w < workers; ++w) threads_.emplace_back([this, w] { serve(w); });
  }
  ~OrderedJobs() {
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
    }
    wake_workers_.notify_all();
    for (std::thread& t : threads_) t.join();
  }
  OrderedJobs(const OrderedJobs&) = delete;
  OrderedJobs& operator=(const OrderedJobs&) = delete;

  // The result of the next task in order, once it is done; null when every
  // task has been taken. `poll` runs every `poll_ms` while waiting (it may
  // throw, for an interrupt: the destructor then stops the workers).
  Result* next(const std::function<void()>& poll, uint32_t poll_ms) {
    if (taken_ == tasks_) return nullptr;
    Slot& slot = slots_[taken_ % slots_.size()];
    std::unique_lock<std::mutex> lock(mutex_);
    while (!slot.done) {
      lock.unlock();
      poll();
      lock.lock();
      if (!slot.done) result_ready_.wait_for(lock, std::chrono::milliseconds(poll_ms));
    }
    return slot.result.get();
  }

  // Frees the result that next() returned and lets the workers move on.
  void release() {
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      Slot& slot = slots_[taken_ % slots_.size()];
      slot.result.reset();
      slot.done = false;
      ++taken_;
    }
    wake_workers_.notify_all();
  }

  // Stops handing out tasks; running ones finish.
  void stop() {
    const std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }

 private:
  struct Slot {
    std::unique_ptr<Result> result;
    bool done = false;
  };

  void serve(uint32_t worker) {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      wake_workers_.wait(lock, [this] {
        return stopping_ || (handed_ < tasks_ && handed_ < taken_ + slots_.size());
      });
      if (stopping_) return;
      const size_t task = handed_++;
      lock.unlock();
      auto result = std::make_unique<Result>();
      work_(worker, task, result.get());
      lock.lock();
      Slot& slot = slots_[task % slots_.size()];
      slot.result = std::move(result);
      slot.done = true;
      result_ready_.notify_all();
    }
  }

  const size_t tasks_;
  Work work_;
  std::vector<Slot> slots_;
  std::vector<std::thread> threads_;
  std::mutex mutex_;
  std::condition_variable wake_workers_, result_ready_;
  size_t handed_ = 0;  // tasks given to workers
  size_t taken_ = 0;   // results the consumer has released
  bool stopping_ = false;
};

}  // namespace nailscope
