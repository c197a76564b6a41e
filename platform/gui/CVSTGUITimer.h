// A repeating timer that sends kMsgTimer to its target.
//
// Plug-in editors on Linux get no run loop from the host: running timers are polled, against
// the elapsed time, each time the host gives the editor idle time (AEffGUIEditor::idle). Hosts
// idle at different rates, so a timer fires on the first poll at or after its due time, at most
// once per poll, and never makes up for polls it missed.
// Threads: [ui]. A timer is polled only on the thread that started it; it may be stopped and
// deleted on any thread.
#pragma once

#include "platform/gui/CBaseObject.h"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>

/** The message timers send; compare by identity: `message == kMsgTimer`. */
extern const char* const kMsgTimer;

class CVSTGUITimer : public CBaseObject {
  public:
    using Clock = std::chrono::steady_clock;

    /** The same string object as ::kMsgTimer. */
    static const char* const kMsgTimer;

    /** `target` is not owned; it must outlive the timer or stop it first. */
    CVSTGUITimer(CBaseObject* target, uint32_t fireTimeMs = 100, bool doStart = false);
    /** Stops the timer. */
    ~CVSTGUITimer() override;

    /** Starts (or restarts) counting from now; answers true. */
    bool start();
    /** Answers whether the timer was running. */
    bool stop();
    bool isRunning() const { return running_.load(std::memory_order_relaxed); }
    /** Takes effect from the next start. */
    void setFireTime(uint32_t ms) { fireTime_ = std::chrono::milliseconds(ms); }
    uint32_t getFireTime() const { return static_cast<uint32_t>(fireTime_.count()); }

    /** Fires every running timer of the calling thread that is due at `now`. */
    static void pollTimers(Clock::time_point now);
    static void pollTimers() { pollTimers(Clock::now()); }
    /** Number of running timers started on the calling thread. */
    static std::size_t runningTimers();

  private:
    void fire(Clock::time_point now);

    CBaseObject* target_;
    std::chrono::milliseconds fireTime_;
    Clock::time_point due_;
    std::atomic<bool> running_{false};
};
