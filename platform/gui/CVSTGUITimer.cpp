#include "platform/gui/CVSTGUITimer.h"

#include <algorithm>
#include <mutex>
#include <thread>
#include <vector>

namespace {

const char timerMessage[] = "timer";

// The running timers of the whole process, in the order they were started, each with the thread
// that started it (the one that polls it). One list for all threads, so that a timer stopped or
// deleted on another thread than its own (a host that closes an editor from another thread than
// the one it opened it on) leaves no pointer behind. The lock is recursive and held while a timer
// fires: a target may start and stop timers from its notification, and a timer deleted on another
// thread meanwhile waits until its notification is over.
struct Running {
    CVSTGUITimer* timer;
    std::thread::id owner;
};

std::recursive_mutex& timersMutex()
{
    static std::recursive_mutex m;
    return m;
}

std::vector<Running>& runningList()
{
    static std::vector<Running> timers;
    return timers;
}

using Lock = std::lock_guard<std::recursive_mutex>;

bool inRunningList(const CVSTGUITimer* t)
{
    const auto& list = runningList();
    return std::any_of(list.begin(), list.end(), [t](const Running& r) { return r.timer == t; });
}

} // namespace

const char* const kMsgTimer = timerMessage;
const char* const CVSTGUITimer::kMsgTimer = timerMessage;

CVSTGUITimer::CVSTGUITimer(CBaseObject* target, uint32_t fireTimeMs, bool doStart)
    : target_(target), fireTime_(fireTimeMs)
{
    if (doStart) start();
}

CVSTGUITimer::~CVSTGUITimer()
{
    stop();
}

bool CVSTGUITimer::start()
{
    Lock lock(timersMutex());
    due_ = Clock::now() + fireTime_;
    if (!running_) {
        runningList().push_back({this, std::this_thread::get_id()});
        running_ = true;
    }
    return true;
}

bool CVSTGUITimer::stop()
{
    Lock lock(timersMutex());
    if (!running_) return false;
    auto& list = runningList();
    list.erase(std::remove_if(list.begin(), list.end(), [this](const Running& r) { return r.timer == this; }),
               list.end());
    running_ = false;
    return true;
}

void CVSTGUITimer::fire(Clock::time_point now)
{
    due_ += fireTime_;
    if (due_ <= now) due_ = now + fireTime_; // late polls: no burst of catch-up messages
    if (target_ != nullptr) target_->notify(this, kMsgTimer);
}

void CVSTGUITimer::pollTimers(Clock::time_point now)
{
    Lock lock(timersMutex());
    const std::thread::id self = std::this_thread::get_id();
    // A target may stop, start or delete timers while it is notified: work on a copy and
    // fire only those still running; keep each alive across its own notification.
    std::vector<CVSTGUITimer*> due;
    for (const Running& r : runningList())
        if (r.owner == self && r.timer->due_ <= now) due.push_back(r.timer);
    for (CVSTGUITimer* t : due) {
        if (!inRunningList(t)) continue;
        t->remember();
        t->fire(now);
        t->forget();
    }
}

std::size_t CVSTGUITimer::runningTimers()
{
    Lock lock(timersMutex());
    const std::thread::id self = std::this_thread::get_id();
    const auto& list = runningList();
    return static_cast<std::size_t>(
        std::count_if(list.begin(), list.end(), [self](const Running& r) { return r.owner == self; }));
}
