// The control room: the held value of every parameter, the bank and its program records,
// validation, the order diagnostics, and the producer side of the hand-over. Entered by the
// [control] operations only, each under one plain mutex taken once at its entry (the lock first
// catches up with the host values stored since, and refreshes the read-backs when it ends). It
// never reads the audio room; when the change ring is short of room it asks its owner to apply
// the pending changes at once (see docs/architecture.md).
#pragma once

#include "engine/HandOver.h"
#include "engine/ParameterTable.h"
#include "presets/TessaloquinBank.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

namespace tessa {

class ControlState {
  public:
    /** `applyNow(owner)` applies the pending changes on the calling thread; it is called only
     *  while the hand-over's owner flag is held. */
    ControlState(HandOver& handOver, void (*applyNow)(void*), void* owner);
    ControlState(const ControlState&) = delete;
    ControlState& operator=(const ControlState&) = delete;

    // [control]
    void setSampleRate(double rate);
    double sampleRate() const;
    void reset();
    void setParameter(std::string name, std::string value, bool normalized);
    std::string parameter(std::string name, bool normalized);
    std::string parameterString(std::string name);
    void setProgram(const std::string& text);
    std::string program();
    void setBank(const std::string& text);
    std::string bank();
    std::string programName(long index) const;
    void setProgramName(const std::string& name);
    void setProgramIndex(long index);
    /** The order and the link the coefficient text is formatted with. */
    void codeView(long& count, bool& linked);
    /** The read-backs from the held values (at construction). */
    void refreshReadBacksNow();

    // [any] The table: built at construction, constant afterwards.
    long programIndex() const { return programIndex_.load(std::memory_order_acquire); }
    unsigned long numberOfParameters() const { return parameters.size(); }
    kor::parameter_info_t* descriptor(unsigned long index) const
    {
        return index < parameters.size() ? parameters[index].get() : nullptr;
    }
    std::string parameterUnit(std::string name);
    float map(const char* name, float plain) const;
    float unmap(const char* name, float normalized) const;
    float unmapped(const std::string& name, const std::string& value, bool normalized) const;
    /** The change for a normalised value, derived by its row (both sides derive with this). */
    Change derive(unsigned long position, float normalized, float lineFreqHz, float lineDev,
                  double rate) const;
    /** What getParameter answers once normalised value v is held. */
    float readBackOf(unsigned long position, float normalized) const;

  private:
    struct ControlLock {
        explicit ControlLock(ControlState& e);
        ~ControlLock();
        ControlLock(const ControlLock&) = delete;
        ControlLock& operator=(const ControlLock&) = delete;
        ControlState& engine;
        std::lock_guard<std::mutex> lock;
    };
    // Changes staged while a Batch is alive reach the audio thread together.
    struct Batch {
        explicit Batch(ControlState& e) : engine(e) { engine.beginBatch(); }
        ~Batch() { engine.endBatch(); }
        ControlState& engine;
    };

    // Everything below: controlMutex held.
    Change deriveLocked(unsigned long position, float normalized) const;
    void setLocked(unsigned long position, float value, bool normalized);
    void storePlain(unsigned long position, float plain);
    void recordLocked(unsigned long position, float v, bool normalized, float plain);
    float heldNormalized(unsigned long position) const;
    void catchUp();
    void refreshReadBacks();
    long positionOf(const std::string& name) const;
    unsigned long positionOrFirst(const std::string& name) const;
    float mapAt(unsigned long position, float plain) const;
    float unmapAt(unsigned long position, float normalized) const;
    float wholeNumberNormalized(unsigned long position, float plain) const;
    std::string parameterLocked(const std::string& name, bool normalized);
    void setProgramIndexLocked(long index);
    void stage(const Change& change);
    void reserve();
    void beginBatch();
    void endBatch();

    HandOver& handOver;
    void (*applyNow)(void*);
    void* owner;

    TessaloquinBank bank_;
    ParameterIndex parameterIndex;
    ParameterList parameters;

    // The held value of every parameter (normalised, or plain for the rows held plain), and the
    // whole number each last derived (order, link, method, rotation). A fresh engine holds zero
    // normalised and the plain ones at their defaults.
    mutable std::mutex controlMutex; // plain: every entry point takes it once
    float value_[kParameterCount];
    std::int32_t derivedWhole_[kParameterCount] = {};
    double rate_ = 44100.0; // the host's rate, as the line tunings use it
    int batchDepth_ = 0;
    long latticeOrder_ = 2;             // the order the four warped lattices were last given
    bool foldOnly_ = false;             // catching up with a value the audio side applied
    std::atomic<long> programIndex_{0}; // bank_.currentProgramIndex, for readers without the lock
};

} // namespace tessa
