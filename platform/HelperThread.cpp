#include "HelperThread.h"

#include <chrono>

#include <sched.h>

namespace kalvex::platform {

namespace {

// A small folder is listed in a few dozen microseconds, and putting a thread to sleep and
// waking it again costs as much, twice a level. So each side first spins this long for the
// other, and sleeps only when the other is busy for longer (copying, a large folder).
constexpr std::chrono::microseconds kSpin{100};

int UsableProcessors() {
    cpu_set_t set;
    CPU_ZERO(&set);
    return sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 1;
}

}  // namespace

HelperThread::HelperThread() : m_spins(UsableProcessors() > 1), m_thread([this] { Work(); }) {}

template <typename Done>
bool HelperThread::SpinUntil(const Done& done) const {
    if (!m_spins) {
        return done();
    }
    const auto until = std::chrono::steady_clock::now() + kSpin;
    for (int round = 1;; ++round) {
        if (done()) {
            return true;
        }
        // The clock is read now and then only: each reading costs more than a check.
        if (round % 64 == 0 && std::chrono::steady_clock::now() > until) {
            return false;
        }
    }
}

HelperThread::~HelperThread() {
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_stopping = true;
    }
    m_changed.notify_all();
    m_thread.join();
}

void HelperThread::SetBusy(bool busy) {
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_busy.store(busy, std::memory_order_release);
    }
    m_changed.notify_all();
}

void HelperThread::Start(std::function<void()> task) {
    m_task = std::move(task);  // the thread reads it only once it sees m_busy
    SetBusy(true);
}

void HelperThread::Wait() {
    const auto done = [this] { return !m_busy.load(std::memory_order_acquire); };
    if (SpinUntil(done)) {
        return;
    }
    std::unique_lock<std::mutex> lock(m_mutex);
    m_changed.wait(lock, done);
}

void HelperThread::Work() {
    for (;;) {
        const auto started = [this] { return m_busy.load(std::memory_order_acquire); };
        if (!SpinUntil(started)) {
            std::unique_lock<std::mutex> lock(m_mutex);
            m_changed.wait(lock, [&] { return m_stopping || started(); });
            if (m_stopping) {
                return;
            }
        }
        std::function<void()> task = std::move(m_task);
        m_task = nullptr;
        task();
        SetBusy(false);
    }
}

}  // namespace kalvex::platform
