#include "engine/TessaloquinImpl.h"

#include "framework/DenormalGuard.h"
#include "framework/text.h"

#include <cmath>
#include <stdexcept>

namespace tessa {

// ---------------------------------------------------------------------------------------------
// Construction

template <typename T>
TessaloquinImpl<T>::TessaloquinImpl()
    : audio(std::make_unique<AudioEngine<T>>()), control(handOver, &TessaloquinImpl::applyNow, this)
{
    publishCoefficients();
    control.refreshReadBacksNow();
}

// The control room's request when the ring is short of room: the pending changes applied at
// once on the calling thread, which holds the owner flag.
template <typename T> void TessaloquinImpl<T>::applyNow(void* self)
{
    auto& e = *static_cast<TessaloquinImpl*>(self);
    e.applyPending();
    e.publishCoefficients();
}

template <typename T> TessaloquinImpl<T>::~TessaloquinImpl() = default;

template <typename T> void TessaloquinImpl<T>::applyPending()
{
    handOver.drain([this](const Change& c) { audio->apply(c); });
}

template <typename T> void TessaloquinImpl<T>::publishCoefficients()
{
    const AudioEngine<T>& a = *audio;
    const float* coder[2] = {a.analyserCoefficients(0), a.analyserCoefficients(1)};
    const float* decoder[2] = {a.synthCurrentCoefficients(0), a.synthCurrentCoefficients(1)};
    handOver.snapshot.publish(coder, decoder, CoefficientArrays::kCapacity);
}

// ---------------------------------------------------------------------------------------------
// Host values
//
// A host value is one store into its slot and two bits set: the audio side's (applied at the
// start of the next block) and the control side's (caught up with at its next operation). The
// audio side derives what it applies with the control side's own arithmetic (the row's derive); the control
// side catches up under its lock, as if the value had come through setParameter: values, program record,
// diagnostics. A value the audio side has not picked up by then is claimed by the control side and travels in
// the ring instead, ahead of anything the operation stages itself, so that both sides take every change in
// the same order.

template <typename T> bool TessaloquinImpl<T>::setNormalizedParameter(unsigned long index, float value)
{
    if (index >= kParameterCount || !std::isfinite(value)) return false;
    const float v = value < 0.f ? 0.f : (value > 1.f ? 1.f : value);
    handOver.storeHostValue(index, v);
    return true;
}

template <typename T> bool TessaloquinImpl<T>::normalizedParameter(unsigned long index, float& value)
{
    if (index >= kParameterCount) return false;
    // A host value the control side has not caught up with yet is newer than what it holds.
    if (handOver.controlBehind(index))
        value = control.readBackOf(index, handOver.hostValue(index));
    else
        value = handOver.readBack(index);
    return true;
}

template <typename T> void TessaloquinImpl<T>::applyHostValues()
{
    std::uint32_t bits = handOver.takeAudioDirty();
    while (bits != 0) {
        const auto index = static_cast<unsigned long>(__builtin_ctz(bits));
        bits &= bits - 1;
        const float v = handOver.hostValue(index);
        const DeriveContext x = audio->lineContext();
        const Change c = control.derive(index, v, x.lineFreqHz, x.lineDev, x.rate);
        if (c.kind == Change::CodingMethod) handOver.setMethod(c.i);
        audio->apply(c);
    }
}

// ---------------------------------------------------------------------------------------------
// Coefficient export

template <typename T>
std::string TessaloquinImpl<T>::FloatArrayToStringList(const float* values, unsigned long count) const
{
    std::string s;
    for (unsigned long i = 0; i < count; ++i) {
        if (i != 0) s += ',';
        s += kor::text::formatFloatDefault(values[i]);
    }
    return s;
}

template <typename T> std::string TessaloquinImpl<T>::getUserData(const std::string& key)
{
    int which;
    if (key == "Kc_l")
        which = 0;
    else if (key == "Kc_r")
        which = 1;
    else if (key == "Kd_l")
        which = 2;
    else if (key == "Kd_r")
        which = 3;
    else
        throw std::logic_error("getUserData() called for unknown key");
    long count;
    bool linked;
    control.codeView(count, linked);
    if (count < 0) count = 0;
    if (count > CoefficientArrays::kCapacity) count = CoefficientArrays::kCapacity;
    CoefficientArrays arrays;
    handOver.snapshot.read(arrays);
    const float* values = nullptr;
    switch (which) {
    case 0:
        values = arrays.coder[0];
        break;
    case 1:
        values = linked ? arrays.coder[0] : arrays.coder[1];
        break;
    case 2:
        values = arrays.decoder[0];
        break;
    default:
        values = linked ? arrays.decoder[0] : arrays.decoder[1];
        break;
    }
    return FloatArrayToStringList(values, static_cast<unsigned long>(count));
}

// ---------------------------------------------------------------------------------------------
// Block driver

template <typename T> float TessaloquinImpl<T>::process(const T*, T*, long, long&, long, long)
{
    return 0.f;
}

template <typename T>
float TessaloquinImpl<T>::process_di(const T** inputs, T** outputs, long frames, long& processed,
                                     long numInputs, long numOutputs)
{
    // Flush-to-zero and denormals-are-zero for the block; the caller's mode comes back at the end.
    const kor::DenormalGuard flushToZero;

    if (!handOver.enterBlock()) {
        // A control thread is applying changes for a host that had stopped processing: this one
        // block is output as silence and the signal state does not advance.
        const long written = (handOver.method() <= 1) ? 4 : 2;
        for (long c = 0; c < written && c < numOutputs && frames > 0; ++c)
            if (outputs && outputs[c])
                for (long i = 0; i < frames; ++i)
                    outputs[c][i] = 0.f;
        processed = frames;
        return 0.f;
    }
    applyPending();
    applyHostValues();

    audio->process(inputs, outputs, frames, numInputs, numOutputs);

    publishCoefficients();
    handOver.release();
    processed = frames;
    return 0.f;
}

template class TessaloquinImpl<float>;

} // namespace tessa

namespace kor {

template <typename T> IKorProcessingUnit<T>* createTessaloquin()
{
    return new tessa::TessaloquinImpl<T>();
}

template IKorProcessingUnit<float>* createTessaloquin<float>();

} // namespace kor
