// Reference counting and messages: the base of every object of our small GUI toolkit.
//
// Threads: [ui] all objects of the toolkit live on the thread that opened the editor;
// counts are plain integers. The live-object count alone is atomic (it is a test aid).
#pragma once

#include <atomic>
#include <cstdint>

enum CMessageResult {
    kMessageUnknown = 0,  ///< the message was not handled
    kMessageNotified = 1, ///< the message was handled
};

/** An object that starts with one reference; forget() on the last one deletes it. */
class CBaseObject {
  public:
    CBaseObject() { liveObjects_.fetch_add(1, std::memory_order_relaxed); }
    virtual ~CBaseObject() { liveObjects_.fetch_sub(1, std::memory_order_relaxed); }
    CBaseObject(const CBaseObject&) = delete;
    CBaseObject& operator=(const CBaseObject&) = delete;

    /** Adds one reference. */
    void remember() { ++references_; }
    /** Drops one reference; the last one deletes the object. */
    void forget()
    {
        if (--references_ == 0) delete this;
    }
    int32_t getNbReference() const { return references_; }

    /** A message from `sender` (timers send CVSTGUITimer::kMsgTimer). Messages are told apart
     *  by the identity of the string, not by its text. */
    virtual CMessageResult notify(CBaseObject* sender, const char* message)
    {
        (void)sender, (void)message;
        return kMessageUnknown;
    }

    /** Number of toolkit objects alive in the process; tests use it to find leaks. */
    static long liveObjects() { return liveObjects_.load(std::memory_order_relaxed); }

  private:
    int32_t references_ = 1;
    static inline std::atomic<long> liveObjects_{0};
};
