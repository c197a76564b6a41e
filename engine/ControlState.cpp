#include "engine/ControlState.h"

#include "framework/text.h"

#include <cmath>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <thread>

namespace tessa {

namespace {

using Lock = std::lock_guard<std::mutex>;

// A program application stages 14 changes, and the host values a control operation catches up
// with first as many again.
constexpr std::size_t kLargestBatch = 2 * kParameterCount + 4;

} // namespace

ControlState::ControlState(HandOver& handOver, void (*applyNow)(void*), void* owner)
    : handOver(handOver), applyNow(applyNow), owner(owner)
{
    buildParameterTable(parameters, parameterIndex);
    for (unsigned long p = 0; p < kParameterCount; ++p)
        value_[p] = parameterRow(p).held == ParameterRow::Plain
                        ? static_cast<float>(parameters[p]->defaultValue)
                        : 0.f;
}

void ControlState::codeView(long& count, bool& linked)
{
    ControlLock lock(*this);
    count = derivedWhole_[kOrder];
    linked = derivedWhole_[kStereoLink] != 0;
}

void ControlState::refreshReadBacksNow()
{
    Lock lock(controlMutex);
    refreshReadBacks();
}

void ControlState::setSampleRate(double rate)
{
    ControlLock lock(*this);
    // A rate no audio device runs at is not taken.
    if (!(rate >= 1000.0 && rate <= 1536000.0)) return;
    if (rate == rate_) return;
    rate_ = rate;
    Batch batch(*this);
    Change c;
    c.kind = Change::SampleRate;
    c.d = rate;
    stage(c);
}

double ControlState::sampleRate() const
{
    Lock lock(controlMutex);
    return rate_;
}

void ControlState::reset()
{
    ControlLock lock(*this);
    Batch batch(*this);
    Change c;
    c.kind = Change::Reset;
    stage(c);
}

long ControlState::positionOf(const std::string& name) const
{
    const auto it = parameterIndex.find(name);
    if (it == parameterIndex.end()) throw std::runtime_error("param not found");
    return static_cast<long>(it->second);
}

// An unlisted name answers for the first parameter (display and unit only).
unsigned long ControlState::positionOrFirst(const std::string& name) const
{
    const auto it = parameterIndex.find(name);
    return it == parameterIndex.end() ? 0 : it->second;
}

float ControlState::mapAt(unsigned long position, float plain) const
{
    return static_cast<float>(parameters[position]->map(plain));
}

float ControlState::unmapAt(unsigned long position, float normalized) const
{
    return static_cast<float>(parameters[position]->unmap(normalized));
}

float ControlState::map(const char* name, float plain) const
{
    return mapAt(static_cast<unsigned long>(positionOf(name)), plain);
}

float ControlState::unmap(const char* name, float normalized) const
{
    return unmapAt(static_cast<unsigned long>(positionOf(name)), normalized);
}

float ControlState::unmapped(const std::string& name, const std::string& value, bool normalized) const
{
    if (normalized) {
        const long p = positionOf(name);
        const float v = kor::text::parseFloat(value);
        return static_cast<float>(parameters[static_cast<unsigned long>(p)]->unmap(v));
    }
    return kor::text::parseFloat(value);
}

// A whole plain value of an integer parameter must come back out of its normalised form as that
// same number, both where the engine derives it (the single-precision floor of unmap) and where
// the display reads it back from the nine-digit text. map() alone can land just below it (29 of
// "order" maps to 0.710526288, which unmaps to 28.999998 and floors to 28), so the normalised
// value is moved up by the few ulps it takes. Host values never pass through here.
float ControlState::wholeNumberNormalized(unsigned long position, float plain) const
{
    float v = mapAt(position, plain);
    const kor::parameter_info_t& d = *parameters[position];
    if (!(plain == std::floor(plain) && plain >= d.minimum && plain <= d.maximum)) return v;
    auto exact = [&](float candidate) {
        return unmapAt(position, candidate) == plain &&
               d.unmap(kor::text::parseDouble(kor::text::formatFloat(candidate))) == plain;
    };
    float up = v, down = v;
    for (int k = 0; k < 64; ++k) {
        if (exact(up)) return up;
        if (exact(down)) return down;
        up = std::nextafter(up, 2.f);
        down = std::nextafter(down, -1.f);
    }
    return v;
}

// ---------------------------------------------------------------------------------------------
// The generic setter: convert, store and derive on the control side, then stage what the audio
// side needs. A plain value whose normalised form is not finite (one near the float limit, from a
// program document) is ignored like a non-finite text: stored, it would poison every read-back
// and the signal path derived from it.

// What the audio side applies for a normalised value: one derivation (the row's) for the control
// side and for host values applied on the audio thread, so that both give the same bits.
Change ControlState::derive(unsigned long position, float v, float lineFreqHz, float lineDev,
                            double rate) const
{
    return parameterRow(position).derive(v, unmapAt(position, v), DeriveContext{lineFreqHz, lineDev, rate});
}

Change ControlState::deriveLocked(unsigned long position, float v) const
{
    return derive(position, v, unmapAt(kCfdFreq, value_[kCfdFreq]), value_[kCfdDev], rate_);
}

// A value of a parameter held normalised (plain unless `normalized`). [control lock held]
void ControlState::setLocked(unsigned long position, float value, bool normalized)
{
    Batch batch(*this);
    const ParameterRow& row = parameterRow(position);
    const float v = normalized
                        ? value
                        : (row.held == ParameterRow::WholeNormalised ? wholeNumberNormalized(position, value)
                                                                     : mapAt(position, value));
    if (!std::isfinite(v)) return;
    value_[position] = v;
    const Change c = deriveLocked(position, v);
    derivedWhole_[position] = c.i;
    if (position == kOrder && c.i != latticeOrder_) {
        // One line per warped lattice (both synthesis lattices, then both whiteners), as each
        // reports its own order change.
        for (int i = 0; i < 4; ++i)
            std::cerr << "UnitWarpedLattice::SetOrder(" << c.i << ")\n" << std::flush;
        latticeOrder_ = c.i;
    }
    if (position == kCodeMethod) handOver.setMethod(c.i);
    stage(c);
}

// ---------------------------------------------------------------------------------------------
// The producer side of the hand-over

void ControlState::stage(const Change& change)
{
    // A host value the audio side has applied already is only caught up with here.
    if (foldOnly_) return;
    if (handOver.space() == 0) {
        // Only reachable when a caller stages more than one operation's worth at once: hand over
        // what is staged so far rather than lose a change.
        handOver.publish();
        reserve();
    }
    handOver.stage(change);
}

// A parameter held plain: the plain value is the audio state itself. [control lock held]
void ControlState::storePlain(unsigned long position, float plain)
{
    value_[position] = plain;
    stage(parameterRow(position).derive(0.f, plain, DeriveContext{0.f, 0.f, 0.0}));
}

void ControlState::beginBatch()
{
    if (batchDepth_++ == 0) reserve();
}

void ControlState::endBatch()
{
    if (--batchDepth_ == 0) handOver.publish();
}

// Makes room for one operation's changes. The audio thread drains the ring at every block. When
// the ring is short of room (a host that stopped processing, or hundreds of program loads within
// one block) the control side applies the pending changes itself, at once, whenever no block is
// running; it waits only for a block in progress to end, never for a host to process again.
void ControlState::reserve()
{
    while (handOver.space() < kLargestBatch) {
        if (handOver.takeOver()) {
            applyNow(owner);
            handOver.release();
            continue;
        }
        std::this_thread::yield();
    }
}

// What `parameter(name, true)` answers once a normalised value v is held: v itself for the
// parameters held normalised, the normalised form of the plain value for those held plain.
float ControlState::readBackOf(unsigned long position, float v) const
{
    if (parameterRow(position).held == ParameterRow::Plain) return mapAt(position, unmapAt(position, v));
    return v;
}

void ControlState::catchUp()
{
    if (!handOver.controlBehindAny()) return;
    Batch batch(*this);
    for (unsigned long index = 0; index < kParameterCount; ++index) {
        if (!handOver.controlBehind(index)) continue;
        // Claim the audio side's bit first and read the slot last: a value stored meanwhile is
        // caught up with (and applied) once more, never lost. The read-back is set before the
        // control side counts as caught up, so that nobody reads an older one in between.
        std::uint32_t stored = 0;
        const bool claimed = handOver.claim(index, stored);
        const float v = handOver.hostValue(index, std::memory_order_acquire);
        foldOnly_ = !claimed;
        try {
            recordLocked(index, v, true, unmapAt(index, v));
        } catch (...) {
            foldOnly_ = false;
            throw;
        }
        foldOnly_ = false;
        handOver.setReadBack(index, heldNormalized(index));
        handOver.caughtUp(index, stored);
    }
}

void ControlState::refreshReadBacks()
{
    for (unsigned long index = 0; index < kParameterCount; ++index)
        handOver.setReadBack(index, heldNormalized(index));
}

ControlState::ControlLock::ControlLock(ControlState& e) : engine(e), lock(e.controlMutex)
{
    try {
        engine.catchUp();
    } catch (...) {
        // A value that cannot be recorded (no current program) is left as the audio side took it.
    }
}

ControlState::ControlLock::~ControlLock()
{
    engine.refreshReadBacks();
}

// ---------------------------------------------------------------------------------------------
// Parameter strings

void ControlState::setParameter(std::string name, std::string value, bool normalized)
{
    ControlLock lock(*this);
    const auto it = parameterIndex.find(name);
    if (it == parameterIndex.end()) return;
    // An unlisted name is ignored before its text is read.
    const unsigned long pos = it->second;
    float v = kor::text::parseFloat(value);
    // A NaN or an infinity would poison the derived state for good: ignore it like an unlisted name.
    if (!std::isfinite(v)) return;
    // A finite value beyond the range is taken at the nearest end of it (0..1 normalised, the
    // descriptor's range plain), so that the program record, the read-backs and the sound agree.
    v = normalized ? (v < 0.f ? 0.f : (v > 1.f ? 1.f : v)) : clampPlain(*parameters[pos], v);
    const float p = normalized ? unmapAt(pos, v) : v;
    if (!std::isfinite(p)) return;
    // The same for a plain value whose normalised form overflows (the setters ignore it too, and
    // the program must not record what the engine did not take).
    if (!normalized && !std::isfinite(mapAt(pos, p))) return;
    recordLocked(pos, v, normalized, p);
}

// Applies a checked value (normalised v, or plain v = p) and records the plain value p in the
// current program. [control lock held]
void ControlState::recordLocked(unsigned long pos, float v, bool normalized, float p)
{
    Batch batch(*this);
    TessaloquinProgram& program = bank_.currentProgram();
    const ParameterRow& row = parameterRow(pos);
    if (row.held == ParameterRow::Plain)
        storePlain(pos, p);
    else
        setLocked(pos, v, normalized);
    if (row.wholeField)
        program.*row.wholeField = truncateToInt32(p);
    else
        program.*row.realField = p;
}

// The normalised value `parameter(name, true)` reports for a table position. [control lock held]
float ControlState::heldNormalized(unsigned long pos) const
{
    return parameterRow(pos).held == ParameterRow::Plain ? mapAt(pos, value_[pos]) : value_[pos];
}

std::string ControlState::parameterLocked(const std::string& name, bool normalized)
{
    const auto it = parameterIndex.find(name);
    if (it == parameterIndex.end()) return std::string();
    const unsigned long pos = it->second;
    float value;
    if (normalized)
        value = heldNormalized(pos);
    else
        value = parameterRow(pos).held == ParameterRow::Plain ? value_[pos] : unmapAt(pos, value_[pos]);
    return kor::text::formatFloat(value);
}

std::string ControlState::parameter(std::string name, bool normalized)
{
    ControlLock lock(*this);
    return parameterLocked(name, normalized);
}

std::string ControlState::parameterUnit(std::string name)
{
    return parameters[positionOrFirst(name)]->unitLabel();
}

std::string ControlState::parameterString(std::string name)
{
    ControlLock lock(*this);
    const kor::parameter_info_t& d = *parameters[positionOrFirst(name)];
    const double n = kor::text::parseDouble(parameterLocked(name, true));
    return d.stringified(n);
}

// ---------------------------------------------------------------------------------------------
// Programs

void ControlState::setProgramIndexLocked(long index)
{
    Batch batch(*this);
    try {
        if (static_cast<unsigned long>(index) < bank_.programs.size())
            bank_.currentProgramIndex = static_cast<std::uint32_t>(index);
        programIndex_.store(static_cast<long>(bank_.currentProgramIndex), std::memory_order_release);
        const TessaloquinProgram p = bank_.currentProgram();
        const unsigned long* order = programOrder();
        for (unsigned long step = 0; step < kParameterCount; ++step) {
            const unsigned long pos = order[step];
            const ParameterRow& row = parameterRow(pos);
            const float plain = row.wholeField ? static_cast<float>(p.*row.wholeField) : p.*row.realField;
            if (row.held != ParameterRow::Plain)
                setLocked(pos, plain, false);
            else if (std::isfinite(mapAt(pos, plain)))
                // One whose normalised form overflows is ignored, as the setter ignores its own.
                storePlain(pos, plain);
        }
    } catch (const std::exception&) {
        // The fields after the failing one are not applied.
    }
}

void ControlState::setProgramIndex(long index)
{
    ControlLock lock(*this);
    setProgramIndexLocked(index);
}

void ControlState::setProgram(const std::string& text)
{
    ControlLock lock(*this);
    TessaloquinProgram loaded(text);
    clampToRanges(parameters, loaded);
    bank_.currentProgram() = loaded;
    setProgramIndexLocked(static_cast<long>(bank_.currentProgramIndex));
}

std::string ControlState::program()
{
    ControlLock lock(*this);
    return bank_.currentProgram().str();
}

void ControlState::setBank(const std::string& text)
{
    ControlLock lock(*this);
    std::unique_ptr<TessaloquinBank> loaded;
    try {
        loaded = std::make_unique<TessaloquinBank>(text);
    } catch (const std::exception&) {
        return;
    }
    for (TessaloquinProgram& p : loaded->programs)
        clampToRanges(parameters, p);
    try {
        const long oldIndex = static_cast<long>(bank_.currentProgramIndex);
        bank_.currentProgramIndex = loaded->currentProgramIndex;
        bank_.programs = std::move(loaded->programs);
        setProgramIndexLocked(oldIndex);
    } catch (const std::exception&) {
    }
    programIndex_.store(static_cast<long>(bank_.currentProgramIndex), std::memory_order_release);
}

std::string ControlState::bank()
{
    ControlLock lock(*this);
    return bank_.str();
}

std::string ControlState::programName(long index) const
{
    try {
        Lock lock(controlMutex);
        if (index >= 0 && static_cast<unsigned long>(index) < bank_.programs.size())
            return bank_.programs[static_cast<std::size_t>(index)].name;
        return bank_.currentProgram().name;
    } catch (...) {
        return "invalid";
    }
}

void ControlState::setProgramName(const std::string& name)
{
    ControlLock lock(*this);
    bank_.currentProgram().name = name;
}

} // namespace tessa
