#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace kalvex::platform {

// One thread beside the caller that runs one task at a time, for work that overlaps with the
// caller's own: listing one side of a folder level while the caller lists the other. A run
// hands it thousands of short tasks, so the thread stays and waits between them.
class HelperThread {
public:
    HelperThread();
    ~HelperThread();
    HelperThread(const HelperThread&) = delete;
    HelperThread& operator=(const HelperThread&) = delete;

    // Starts `task`; the one before must have been waited for.
    void Start(std::function<void()> task);
    // Returns once the task started last has returned.
    void Wait();

private:
    void Work();
    // True once `done` holds, false when it did not within the spin.
    template <typename Done>
    bool SpinUntil(const Done& done) const;
    // Sets `m_busy` under the lock, so that a side about to sleep cannot miss the change.
    void SetBusy(bool busy);

    // Spinning helps only where the other side runs meanwhile, on a processor of its own.
    const bool m_spins;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::function<void()> m_task;
    std::atomic<bool> m_busy = false;  // a task was started and has not returned
    bool m_stopping = false;
    std::thread m_thread;  // last: it starts once the members above are ready
};

}  // namespace kalvex::platform
