#include "platform/gui/CVSTGUITimer.h"

#include <algorithm>
#include <vector>

namespace {

const char timerMessage[] = "timer";

/** The running timers of this thread, in the order they were started. */
std::vector<CVSTGUITimer*>& runningList()
{
    thread_local std::vector<CVSTGUITimer*> timers;
    return timers;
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
    due_ = Clock::now() + fireTime_;
    if (!running_) {
        runningList().push_back(this);
        running_ = true;
    }
    return true;
}

bool CVSTGUITimer::stop()
{
    if (!running_) return false;
    auto& list = runningList();
    list.erase(std::remove(list.begin(), list.end(), this), list.end());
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
    // A target may stop, start or delete timers while it is notified: work on a copy and
    // fire only those still running; keep each alive across its own notification.
    const std::vector<CVSTGUITimer*> due = [&] {
        std::vector<CVSTGUITimer*> d;
        for (CVSTGUITimer* t : runningList())
            if (t->due_ <= now) d.push_back(t);
        return d;
    }();
    for (CVSTGUITimer* t : due) {
        auto& list = runningList();
        if (std::find(list.begin(), list.end(), t) == list.end()) continue;
        t->remember();
        t->fire(now);
        t->forget();
    }
}

std::size_t CVSTGUITimer::runningTimers()
{
    return runningList().size();
}
