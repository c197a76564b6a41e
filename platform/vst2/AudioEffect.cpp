#include "platform/vst2/AudioEffect.h"

#include <cmath>
#include <cstddef>
#include <cstring>
#include <deque>
#include <limits>
#include <mutex>
#include <thread>

namespace {

// A record with what guards it: the object behind it (null once cleared) and the number of calls
// in progress through it. The record comes first, so the host's pointer is the slot's.
struct RecordSlot {
    AEffect record;
    std::atomic<AudioEffect*> object{nullptr};
    std::atomic<int> inFlight{0};
};
static_assert(offsetof(RecordSlot, record) == 0, "the host's record pointer is the slot's");

// Cleared records wait here, oldest first, until enough later Closes have passed to hand them
// out again. They are freed only when the module itself is unloaded (no call can reach them then).
constexpr std::size_t kQuarantine = 256;

struct Pool {
    std::mutex mutex;
    std::deque<RecordSlot*> cleared;
    ~Pool()
    {
        for (RecordSlot* s : cleared)
            delete s;
        cleared.clear();
        gone = true;
    }
    static bool gone; // set once the module's statics are being destroyed
};
bool Pool::gone = false;

Pool& pool()
{
    static Pool p;
    return p;
}

RecordSlot& takeSlot()
{
    if (!Pool::gone) {
        Pool& p = pool();
        std::lock_guard<std::mutex> lock(p.mutex);
        if (p.cleared.size() > kQuarantine) {
            RecordSlot* s = p.cleared.front();
            p.cleared.pop_front();
            return *s;
        }
    }
    return *new RecordSlot;
}

void releaseSlot(RecordSlot& slot)
{
    if (Pool::gone) {
        delete &slot; // an instance outliving the module's statics: nothing can call it any more
        return;
    }
    Pool& p = pool();
    std::lock_guard<std::mutex> lock(p.mutex);
    p.cleared.push_back(&slot);
}

RecordSlot* slotOf(AEffect* record)
{
    return reinterpret_cast<RecordSlot*>(record);
}

// The slots this thread is inside a call of, innermost last (a host may call back in from its
// callback); only the first few levels are kept, which is all Close needs to know.
// Initial-exec: the few bytes sit in the thread's static block, so that the first call on a new
// thread (the host's audio thread) reaches them without the lazy, allocating dynamic-TLS path,
// and nothing dangles in a thread's dynamic TLS once the host unloads the module.
constexpr int kTrackedDepth = 8;
__attribute__((tls_model("initial-exec"))) thread_local RecordSlot* tlsInside[kTrackedDepth];
__attribute__((tls_model("initial-exec"))) thread_local int tlsDepth = 0;

// One call through a record: counted in flight for its whole duration. The object is looked at
// only after the count is raised, and Close clears the magic before it looks at the count
// (both sequentially consistent), so a call either sees the cleared record or is waited for.
class Call {
  public:
    explicit Call(AEffect* record) : slot_(record ? slotOf(record) : nullptr)
    {
        if (slot_ == nullptr) return;
        slot_->inFlight.fetch_add(1, std::memory_order_seq_cst);
        if (tlsDepth < kTrackedDepth) tlsInside[tlsDepth] = slot_;
        ++tlsDepth;
        if (__atomic_load_n(&slot_->record.magic, __ATOMIC_SEQ_CST) == vst2::kEffectMagic)
            effect_ = slot_->object.load(std::memory_order_seq_cst);
    }
    ~Call()
    {
        if (slot_ == nullptr) return;
        --tlsDepth;
        slot_->inFlight.fetch_sub(1, std::memory_order_seq_cst);
    }
    Call(const Call&) = delete;
    Call& operator=(const Call&) = delete;

    AudioEffect* effect() const { return effect_; }
    RecordSlot* slot() const { return slot_; }

  private:
    RecordSlot* slot_;
    AudioEffect* effect_ = nullptr;
};

// How many of this thread's calls in progress are through `slot` (the calling one included).
int ownCallsThrough(const RecordSlot* slot)
{
    int n = 0;
    for (int i = 0; i < tlsDepth && i < kTrackedDepth; ++i)
        if (tlsInside[i] == slot) ++n;
    return n;
}

// Clears the record so that no new call reaches the object (answers false when another thread
// cleared it first), then waits until only this thread's own calls are left in it.
bool clearAndDrain(RecordSlot& slot)
{
    int expected = vst2::kEffectMagic;
    if (!__atomic_compare_exchange_n(&slot.record.magic, &expected, 0, false, __ATOMIC_SEQ_CST,
                                     __ATOMIC_SEQ_CST))
        return false;
    slot.object.store(nullptr, std::memory_order_seq_cst);
    const int own = ownCallsThrough(&slot);
    while (slot.inFlight.load(std::memory_order_seq_cst) > own)
        std::this_thread::yield();
    return true;
}

// The record's entry points. Each finds the object behind the record, forwards, and stops every
// exception here: a host is C code and cannot unwind through our frames.

intptr_t dispatchEntry(AEffect* record, int32_t opcode, int32_t index, intptr_t value, void* ptr, float opt)
{
    Call call(record);
    AudioEffect* effect = call.effect();
    if (effect == nullptr) return 0;
    if (opcode == vst2::kEffClose) {
        try {
            effect->close();
        } catch (...) {
        }
        RecordSlot& slot = *call.slot();
        if (!clearAndDrain(slot)) return 1; // another thread's Close got there first
        // Close from inside another call on this very instance (from the host's callback): the
        // outer call still runs in the object, which is left alive rather than freed under it.
        if (ownCallsThrough(&slot) > 1) return 1;
        delete effect;
        return 1;
    }
    try {
        return effect->dispatcher(opcode, index, value, ptr, opt);
    } catch (...) {
        return 0;
    }
}

void processReplacingEntry(AEffect* record, float** inputs, float** outputs, int32_t frames)
{
    Call call(record);
    AudioEffect* effect = call.effect();
    if (effect == nullptr) return;
    try {
        effect->processReplacing(inputs, outputs, frames);
    } catch (...) {
    }
}

// The deprecated accumulating slot. 2.4 hosts call processReplacing; a host that still calls
// this one gets replacing output rather than a null call. A distinct function, because hosts
// take equal pointers in both slots for a faulty plug-in.
void processLegacyEntry(AEffect* record, float** inputs, float** outputs, int32_t frames)
{
    processReplacingEntry(record, inputs, outputs, frames);
}

void setParameterEntry(AEffect* record, int32_t index, float value)
{
    Call call(record);
    AudioEffect* effect = call.effect();
    if (effect == nullptr) return;
    try {
        effect->setParameter(index, value);
    } catch (...) {
    }
}

float getParameterEntry(AEffect* record, int32_t index)
{
    Call call(record);
    AudioEffect* effect = call.effect();
    if (effect == nullptr) return 0.0f;
    try {
        return effect->getParameter(index);
    } catch (...) {
        return 0.0f;
    }
}

} // namespace

AudioEffect::AudioEffect(audioMasterCallback audioMaster, int32_t numPrograms, int32_t numParams)
    : audioMaster(audioMaster), numPrograms(numPrograms), numParams(numParams),
      effectRecord(takeSlot().record)
{
    std::memset(&effectRecord, 0, sizeof effectRecord);
    effectRecord.magic = vst2::kEffectMagic;
    effectRecord.dispatcher = &dispatchEntry;
    effectRecord.process = &processLegacyEntry;
    effectRecord.setParameter = &setParameterEntry;
    effectRecord.getParameter = &getParameterEntry;
    effectRecord.numPrograms = numPrograms;
    effectRecord.numParams = numParams;
    effectRecord.numInputs = 2;
    effectRecord.numOutputs = 2;
    effectRecord.flags = vst2::kFlagCanReplacing;
    effectRecord.ioRatio = 1.0f;
    effectRecord.object = this;
    effectRecord.version = 1;
    effectRecord.processReplacing = &processReplacingEntry;
    effectRecord.processDoubleReplacing = nullptr;
    slotOf(&effectRecord)->object.store(this, std::memory_order_seq_cst);
}

AudioEffect::~AudioEffect()
{
    delete editor;
    editor = nullptr;
    // A host that holds the record past Close finds no valid magic. Through Close the record was
    // cleared and drained already; an object deleted otherwise (by its owner in-process) clears
    // it here.
    RecordSlot& slot = *slotOf(&effectRecord);
    clearAndDrain(slot);
    effectRecord.object = nullptr;
    releaseSlot(slot);
}

intptr_t AudioEffect::dispatcher(int32_t opcode, int32_t index, intptr_t value, void* ptr, float opt)
{
    using namespace vst2;
    switch (opcode) {
    case kEffOpen:
        open();
        return 0;
    case kEffClose:
        // Through the record the entry trampoline also deletes the object.
        close();
        return 1;
    case kEffSetProgram:
        if (value >= 0 && value < numPrograms) setProgram(static_cast<int32_t>(value));
        return 0;
    case kEffGetProgram:
        return getProgram();
    case kEffSetProgramName: {
        if (ptr == nullptr) return 0;
        ScratchText name;
        copyText(name.data(), boundedText(static_cast<const char*>(ptr)));
        setProgramName(name.data());
        return 0;
    }
    case kEffGetProgramName: {
        if (ptr == nullptr) return 0;
        ScratchText name;
        getProgramName(name.data());
        name.deliver(ptr, textCapFor(opcode));
        return 0;
    }
    case kEffGetParamLabel:
    case kEffGetParamDisplay:
    case kEffGetParamName: {
        if (ptr == nullptr) return 0;
        ScratchText text;
        if (opcode == kEffGetParamLabel)
            getParameterLabel(index, text.data());
        else if (opcode == kEffGetParamDisplay)
            getParameterDisplay(index, text.data());
        else
            getParameterName(index, text.data());
        text.deliver(ptr, textCapFor(opcode));
        return 0;
    }
    case kEffSetSampleRate:
        setSampleRate(opt);
        return 0;
    case kEffSetBlockSize:
        if (value > 0 && value <= std::numeric_limits<int32_t>::max())
            setBlockSize(static_cast<int32_t>(value));
        return 0;
    case kEffMainsChanged:
        if (value != 0)
            resume();
        else
            suspend();
        return 0;
    case kEffEditGetRect: {
        if (editor == nullptr || ptr == nullptr) return 0;
        ERect* rect = nullptr;
        const bool ok = editor->getRect(&rect);
        *static_cast<ERect**>(ptr) = rect;
        return ok && rect != nullptr ? 1 : 0;
    }
    case kEffEditOpen:
        if (editor == nullptr) return 0;
        return editor->open(ptr) ? 1 : 0;
    case kEffEditClose:
        if (editor == nullptr) return 0;
        editor->close();
        return 1;
    case kEffEditIdle:
        if (editor != nullptr) editor->idle();
        return 0;
    case kEffIdentify:
        return kIdentifyAnswer;
    case kEffGetChunk: {
        if (ptr == nullptr) return 0;
        void** data = static_cast<void**>(ptr);
        *data = nullptr;
        const int32_t size = getChunk(data, index != 0);
        if (size <= 0) {
            *data = nullptr;
            return 0;
        }
        return size;
    }
    case kEffSetChunk: {
        if (value < 0 || value > std::numeric_limits<int32_t>::max()) return 0;
        if (ptr == nullptr && value > 0) return 0;
        // An empty chunk still reaches the effect (it decides what "nothing" means), with a
        // valid pointer even when the host passed none.
        static char emptyChunk = 0;
        return setChunk(ptr != nullptr ? ptr : &emptyChunk, static_cast<int32_t>(value), index != 0);
    }
    default:
        return 0;
    }
}

void AudioEffect::setSampleRate(float rate)
{
    if (std::isfinite(rate) && rate > 0.0f) sampleRate = rate;
}

void AudioEffect::setBlockSize(int32_t size)
{
    if (size > 0) blockSize = size;
}

void AudioEffect::setParameter(int32_t, float) {}

float AudioEffect::getParameter(int32_t)
{
    return 0.0f;
}

void AudioEffect::setProgramName(char*) {}

void AudioEffect::getProgramName(char* name)
{
    vst2::copyText(name, "");
}

void AudioEffect::getParameterLabel(int32_t, char* label)
{
    vst2::copyText(label, "");
}

void AudioEffect::getParameterDisplay(int32_t, char* text)
{
    vst2::copyText(text, "");
}

void AudioEffect::getParameterName(int32_t, char* text)
{
    vst2::copyText(text, "");
}

int32_t AudioEffect::getChunk(void**, bool)
{
    return 0;
}

int32_t AudioEffect::setChunk(void*, int32_t, bool)
{
    return 0;
}

void AudioEffect::programsAreChunks(bool state)
{
    if (state)
        effectRecord.flags |= vst2::kFlagProgramChunks;
    else
        effectRecord.flags &= ~vst2::kFlagProgramChunks;
}

void AudioEffect::setEditor(AEffEditor* newEditor)
{
    if (editor != newEditor) delete editor;
    editor = newEditor;
    if (editor != nullptr)
        effectRecord.flags |= vst2::kFlagHasEditor;
    else
        effectRecord.flags &= ~vst2::kFlagHasEditor;
}

intptr_t AudioEffect::callHost(int32_t opcode, int32_t index, intptr_t value, void* ptr, float opt)
{
    if (audioMaster == nullptr) return 0;
    return audioMaster(&effectRecord, opcode, index, value, ptr, opt);
}

void AudioEffect::setParameterAutomated(int32_t index, float value)
{
    setParameter(index, value);
    callHost(vst2::kHostAutomate, index, 0, nullptr, value);
}

bool AudioEffect::beginEdit(int32_t index)
{
    return callHost(vst2::kHostBeginEdit, index, 0, nullptr, 0.0f) != 0;
}

bool AudioEffect::endEdit(int32_t index)
{
    return callHost(vst2::kHostEndEdit, index, 0, nullptr, 0.0f) != 0;
}

bool AudioEffect::updateDisplay()
{
    return callHost(vst2::kHostUpdateDisplay, 0, 0, nullptr, 0.0f) != 0;
}

double AudioEffect::updateSampleRate()
{
    const intptr_t answer = callHost(vst2::kHostGetSampleRate, 0, 0, nullptr, 0.0f);
    if (answer > 0) sampleRate = static_cast<float>(answer);
    return static_cast<double>(sampleRate);
}

int32_t AudioEffect::updateBlockSize()
{
    const intptr_t answer = callHost(vst2::kHostGetBlockSize, 0, 0, nullptr, 0.0f);
    if (answer > 0 && answer <= std::numeric_limits<int32_t>::max()) blockSize = static_cast<int32_t>(answer);
    return blockSize;
}

int32_t AudioEffect::getMasterVersion()
{
    const intptr_t answer = callHost(vst2::kHostVersion, 0, 0, nullptr, 0.0f);
    return answer > 0 && answer <= std::numeric_limits<int32_t>::max() ? static_cast<int32_t>(answer) : 0;
}

namespace {

// The host writes into our scratch (64 bytes are documented; we give more), then we copy out.
bool hostText(intptr_t answer, const vst2::ScratchText& scratch, char* text)
{
    if (answer == 0 || text == nullptr) return false;
    return scratch.deliver(text, 64);
}

} // namespace

bool AudioEffect::getHostVendorString(char* text)
{
    vst2::ScratchText scratch;
    const intptr_t answer = callHost(vst2::kHostGetVendorString, 0, 0, scratch.data(), 0.0f);
    return hostText(answer, scratch, text);
}

bool AudioEffect::getHostProductString(char* text)
{
    vst2::ScratchText scratch;
    const intptr_t answer = callHost(vst2::kHostGetProductString, 0, 0, scratch.data(), 0.0f);
    return hostText(answer, scratch, text);
}

int32_t AudioEffect::getCurrentProcessLevel()
{
    return static_cast<int32_t>(callHost(vst2::kHostGetCurrentProcessLevel, 0, 0, nullptr, 0.0f));
}

int32_t AudioEffect::canHostDo(const char* text)
{
    if (text == nullptr) return 0;
    vst2::ScratchText query;
    vst2::copyText(query.data(), vst2::boundedText(text));
    const intptr_t answer = callHost(vst2::kHostCanDo, 0, 0, query.data(), 0.0f);
    return answer > 0 ? 1 : answer < 0 ? -1 : 0;
}

bool AudioEffect::sizeWindow(int32_t width, int32_t height)
{
    return callHost(vst2::kHostSizeWindow, width, height, nullptr, 0.0f) != 0;
}
