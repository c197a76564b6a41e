// The LV2 edition: the plug-in instance, its run, the hand-over of control port changes, the state
// interface and the entry point of Tessaloquin.lv2/Tessaloquin.so.
//
// The engine is reached only through kor::IKorProcessingUnit<float>, as the VST effect object
// reaches it: a control port is the host parameter of the same index, set by its plain value.
//
// Threads
// -------
//  * run() (audio thread) compares every control port with the value it last handed over. A
//    changed value goes into a mailbox: one atomic slot per port and a dirty mask, all wait-free
//    writes. run() never calls an engine operation other than process_di, never allocates, locks
//    or formats text.
//  * The mailbox is emptied on a control thread, where the engine's text interface runs: the
//    host's worker thread when the host offers worker:schedule (one request outstanding at a
//    time, scheduled by the run that finds the mask set). activate(), save() and restore() empty
//    it too, so that a saved document holds every value the ports have shown.
//  * A host that offers no worker gives the plug-in no thread but its run: lv2file and lv2apply,
//    which render files offline and set the controls between activate() and the first run. There
//    run() hands the change over itself, before the block, as the VST edition does for a host
//    that calls setParameter on its audio thread: the engine's parameter operation allocates and
//    takes its control lock, and the result is exactly the VST edition's, block for block. The live
//    hosts (jalv, Ardour, Qtractor, Carla) offer the worker.
//    The engine then hands the change to the audio thread at the start of its next block through
//    its own wait-free queue.
//  * A port is handed over only when it changes. State restore and presets therefore behave as a
//    host expects: a restored bank document sets the engine's current program, and the ports take
//    over again as soon as the host moves one of them.
#include "framework/IKorUnit.h"
#include "framework/parameter_info.h"
#include "framework/text.h"
#include "plugin/lv2/Lv2Ports.h"

#include <lv2/atom/atom.h>
#include <lv2/core/lv2.h>
#include <lv2/options/options.h>
#include <lv2/state/state.h>
#include <lv2/urid/urid.h>
#include <lv2/worker/worker.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace tessa::lv2 {
namespace {

/** Copies `size` bytes from `from`, or returns false where they cannot be read. A host's feature
 *  list is read through this: lv2file 0.95 hands over one entry whose URI points nowhere. */
bool safeCopy(void* to, const void* from, std::size_t size)
{
    iovec local{to, size};
    iovec remote{const_cast<void*>(from), size};
    return process_vm_readv(getpid(), &local, 1, &remote, 1, 0) == static_cast<ssize_t>(size);
}

/** The data of the host feature `uri`, or null where the list does not offer it. */
void* findFeature(const LV2_Feature* const* features, const char* uri)
{
    if (!features) return nullptr;
    const std::size_t length = std::strlen(uri) + 1;
    char text[128];
    for (std::size_t i = 0; i < 64; ++i) {
        const LV2_Feature* entry = nullptr;
        if (!safeCopy(&entry, features + i, sizeof entry) || !entry) return nullptr;
        LV2_Feature feature;
        if (!safeCopy(&feature, entry, sizeof feature) || !feature.URI) continue;
        if (length <= sizeof text && safeCopy(text, feature.URI, length) &&
            std::memcmp(text, uri, length) == 0)
            return feature.data;
    }
    return nullptr;
}

std::uint32_t bitsOf(float value)
{
    std::uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

/** Port changes waiting for a control thread: wait-free for the one writer (run). */
class Mailbox {
  public:
    /** [audio] Records the latest value of a control port. */
    void post(std::uint32_t control, float value)
    {
        values[control].store(value, std::memory_order_relaxed);
        dirty.fetch_or(1u << control, std::memory_order_release);
    }
    /** [any] Whether changes wait. */
    bool pending() const { return dirty.load(std::memory_order_acquire) != 0; }
    /** [control] Takes the waiting changes; `take(index, value)` for each. */
    template <typename F> void drain(F&& take)
    {
        const std::uint32_t mask = dirty.exchange(0, std::memory_order_acquire);
        for (std::uint32_t c = 0; c < kControlCount; ++c)
            if (mask & (1u << c)) take(c, values[c].load(std::memory_order_relaxed));
    }

  private:
    std::atomic<float> values[kControlCount] = {};
    std::atomic<std::uint32_t> dirty{0};
};

class Instance {
  public:
    Instance(double rate, const LV2_Feature* const* features) : engine(kor::createTessaloquin<float>())
    {
        map = static_cast<LV2_URID_Map*>(findFeature(features, LV2_URID__map));
        schedule = static_cast<LV2_Worker_Schedule*>(findFeature(features, LV2_WORKER__schedule));
        if (map) {
            bankKey = map->map(map->handle, kBankKey);
            atomString = map->map(map->handle, LV2_ATOM__String);
        }
        const unsigned long count = std::min<unsigned long>(engine->numberOfParameters(), kControlCount);
        for (unsigned long i = 0; i < count; ++i) {
            const kor::parameter_info_t* info = engine->parameterInfoFor(i);
            names.push_back(info->name);
            minimum[i] = static_cast<float>(info->minimum);
            maximum[i] = static_cast<float>(info->maximum);
        }
        engine->setSampleRate(rate);
        engine->setProgramIndex(0);
        engine->reset();
        // What the engine runs now is what the ports' defaults say; only a change is handed over.
        for (std::uint32_t c = 0; c < names.size(); ++c)
            seen[c] = bitsOf(kor::text::parseFloat(engine->parameter(names[c], false)));
    }

    ~Instance() { engine.reset(); }

    void connect(std::uint32_t port, void* data)
    {
        if (port < kFirstAudioOutput)
            audioIn[port - kFirstAudioInput] = static_cast<const float*>(data);
        else if (port < kFirstControl)
            audioOut[port - kFirstAudioOutput] = static_cast<float*>(data);
        else if (port < kPortCount)
            control[port - kFirstControl] = static_cast<const float*>(data);
    }

    /** [control] Values set before activation are in force from the first block. */
    void activate()
    {
        // A request the host dropped while the instance was inactive is not waited for.
        scheduled.store(false);
        collect();
        deliverPending();
        if (schedule)
            engine->reset();
        else
            resetAtFirstRun = true;
    }

    void deactivate() { engine->reset(); }

    /** [audio] */
    void run(std::uint32_t frames)
    {
        collect();
        if (!schedule && (mailbox.pending() || resetAtFirstRun)) {
            // No worker: the offline case described at the top. The signal state is cleared
            // after the controls the host set since activate(), as a VST host resumes an
            // effect after setting its parameters, so the first block starts as the VST
            // edition's does.
            try {
                deliverPending();
                if (resetAtFirstRun) engine->reset();
            } catch (...) {
                // a value the engine could not take is dropped; the next change is delivered
            }
            resetAtFirstRun = false;
        } else if (schedule && mailbox.pending()) {
            if (!scheduled.exchange(true)) {
                const char token = 0;
                if (schedule->schedule_work(schedule->handle, 1, &token) != LV2_WORKER_SUCCESS)
                    scheduled.store(false); // asked again at the next run
            }
        }
        // An unconnected audio port reads silence and writes into scratch; the engine always
        // sees four of each.
        const float* in[kAudioInputs];
        float* out[kAudioOutputs];
        std::uint32_t done = 0;
        while (done < frames) {
            const std::uint32_t n = std::min<std::uint32_t>(frames - done, kScratchFrames);
            for (std::uint32_t c = 0; c < kAudioInputs; ++c)
                in[c] = audioIn[c] ? audioIn[c] + done : silence;
            for (std::uint32_t c = 0; c < kAudioOutputs; ++c)
                out[c] = audioOut[c] ? audioOut[c] + done : scratch[c];
            // A host may process in place: an output buffer that is also an input buffer would be
            // overwritten while the engine still reads it, so such inputs are copied first.
            for (std::uint32_t c = 0; c < kAudioInputs; ++c)
                for (std::uint32_t o = 0; o < kAudioOutputs; ++o)
                    if (audioIn[c] && in[c] == out[o]) {
                        std::memcpy(inCopy[c], in[c], n * sizeof(float));
                        in[c] = inCopy[c];
                        break;
                    }
            // The engine leaves the outputs a method does not write (3 and 4 when decoding) as
            // they were; a host's buffer may hold anything.
            for (std::uint32_t c = 0; c < kAudioOutputs; ++c)
                std::memset(out[c], 0, n * sizeof(float));
            long processed = 0;
            engine->process_di(in, out, static_cast<long>(n), processed, kAudioInputs, kAudioOutputs);
            done += n;
        }
    }

    /** [worker] */
    LV2_Worker_Status work()
    {
        scheduled.store(false);
        deliverPending();
        return LV2_WORKER_SUCCESS;
    }

    LV2_State_Status save(LV2_State_Store_Function store, LV2_State_Handle handle)
    {
        if (!map) return LV2_STATE_ERR_NO_FEATURE;
        deliverPending();
        const std::string document = engine->bank();
        // An atom:String carries its terminating zero.
        return store(handle, bankKey, document.c_str(), document.size() + 1, atomString,
                     LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE);
    }

    LV2_State_Status restore(LV2_State_Retrieve_Function retrieve, LV2_State_Handle handle)
    {
        if (!map) return LV2_STATE_ERR_NO_FEATURE;
        deliverPending();
        std::size_t size = 0;
        std::uint32_t type = 0;
        std::uint32_t flags = 0;
        const void* data = retrieve(handle, bankKey, &size, &type, &flags);
        if (!data) return LV2_STATE_ERR_NO_PROPERTY;
        if (type != atomString) return LV2_STATE_ERR_BAD_TYPE;
        std::string document(static_cast<const char*>(data), size);
        while (!document.empty() && document.back() == '\0')
            document.pop_back();
        // A document the engine refuses leaves the bank and the running program as they were.
        engine->setBank(document);
        return LV2_STATE_SUCCESS;
    }

    kor::IKorProcessingUnit<float>* unit() { return engine.get(); }

  private:
    static constexpr std::uint32_t kScratchFrames = 256;

    /** [audio, or control in activate] Posts every control port that has moved. */
    void collect()
    {
        for (std::uint32_t c = 0; c < names.size(); ++c) {
            if (!control[c]) continue;
            const float value = *control[c];
            if (bitsOf(value) == seen[c]) continue;
            seen[c] = bitsOf(value);
            mailbox.post(c, value);
        }
    }

    /** [control] Hands the waiting changes to the engine's parameter operation. One thread at a
     *  time: the worker and a state save could otherwise hand two values of one port over in the
     *  opposite order. */
    void deliverPending()
    {
        std::lock_guard<std::mutex> lock(deliveryMutex);
        mailbox.drain([this](std::uint32_t c, float value) {
            // The engine ignores a value that is not a finite number; a host value outside the
            // port's range is taken as the nearest end of it.
            if (!std::isfinite(value)) return;
            value = std::min(std::max(value, minimum[c]), maximum[c]);
            engine->setParameter(names[c], kor::text::formatFloat(value), false);
        });
    }

    std::unique_ptr<kor::IKorProcessingUnit<float>> engine;
    std::vector<std::string> names;
    float minimum[kControlCount] = {};
    float maximum[kControlCount] = {};
    const float* audioIn[kAudioInputs] = {};
    float* audioOut[kAudioOutputs] = {};
    const float* control[kControlCount] = {};
    std::uint32_t seen[kControlCount] = {};
    Mailbox mailbox;
    std::mutex deliveryMutex; // control threads only, and run() where the host has no worker

    LV2_URID_Map* map = nullptr;
    LV2_URID bankKey = 0;
    LV2_URID atomString = 0;
    LV2_Worker_Schedule* schedule = nullptr;
    std::atomic<bool> scheduled{false};
    bool resetAtFirstRun = false;

    float silence[kScratchFrames] = {};
    float scratch[kAudioOutputs][kScratchFrames] = {};
    float inCopy[kAudioInputs][kScratchFrames] = {};
};

Instance* self(LV2_Handle h)
{
    return static_cast<Instance*>(h);
}

LV2_Handle instantiate(const LV2_Descriptor*, double rate, const char*, const LV2_Feature* const* features)
{
    try {
        return new Instance(rate, features);
    } catch (...) {
        return nullptr;
    }
}

void connectPort(LV2_Handle h, uint32_t port, void* data)
{
    self(h)->connect(port, data);
}

void activate(LV2_Handle h)
{
    try {
        self(h)->activate();
    } catch (...) {
    }
}

void run(LV2_Handle h, uint32_t frames)
{
    self(h)->run(frames);
}

void deactivate(LV2_Handle h)
{
    try {
        self(h)->deactivate();
    } catch (...) {
    }
}

void cleanup(LV2_Handle h)
{
    delete self(h);
}

LV2_Worker_Status work(LV2_Handle h, LV2_Worker_Respond_Function, LV2_Worker_Respond_Handle, uint32_t,
                       const void*)
{
    try {
        return self(h)->work();
    } catch (...) {
        return LV2_WORKER_ERR_UNKNOWN;
    }
}

LV2_Worker_Status workResponse(LV2_Handle, uint32_t, const void*)
{
    return LV2_WORKER_SUCCESS;
}

LV2_State_Status save(LV2_Handle h, LV2_State_Store_Function store, LV2_State_Handle handle, uint32_t,
                      const LV2_Feature* const*)
{
    try {
        return self(h)->save(store, handle);
    } catch (...) {
        return LV2_STATE_ERR_UNKNOWN;
    }
}

LV2_State_Status restore(LV2_Handle h, LV2_State_Retrieve_Function retrieve, LV2_State_Handle handle,
                         uint32_t, const LV2_Feature* const*)
{
    try {
        return self(h)->restore(retrieve, handle);
    } catch (...) {
        return LV2_STATE_ERR_UNKNOWN;
    }
}

void* engineOf(void* h)
{
    return self(static_cast<LV2_Handle>(h))->unit();
}

const LV2_Worker_Interface workerInterface = {work, workResponse, nullptr};
const EngineAccess engineAccess = {engineOf};
const LV2_State_Interface stateInterface = {save, restore};

const void* extensionData(const char* uri)
{
    if (std::strcmp(uri, LV2_WORKER__interface) == 0) return &workerInterface;
    if (std::strcmp(uri, LV2_STATE__interface) == 0) return &stateInterface;
    if (std::strcmp(uri, kEngineAccessUri) == 0) return &engineAccess;
    return nullptr;
}

const LV2_Descriptor descriptor = {kPluginUri, instantiate, connectPort, activate,
                                   run,        deactivate,  cleanup,     extensionData};

} // namespace
} // namespace tessa::lv2

extern "C" LV2_SYMBOL_EXPORT const LV2_Descriptor* lv2_descriptor(uint32_t index)
{
    return index == 0 ? &tessa::lv2::descriptor : nullptr;
}
