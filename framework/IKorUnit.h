// The unit interfaces that every processing unit implements.
//
// Threads: a unit makes no promise of thread safety by itself; each operation below carries
// the thread its owner calls it on in the concrete unit's documentation.
#pragma once

#include <stdexcept>
#include <string>
#include <vector>

namespace kor {

/** Base of all units: sample rate, channel count, reset and an input-only processing entry. */
template <typename T> class IKorUnit {
  public:
    virtual ~IKorUnit() = default;

    /** [control] Stores the sample rate. */
    virtual void setSampleRate(double rate) { sampleRate_ = rate; }
    /** [any] The stored sample rate. */
    virtual double sampleRate() const { return sampleRate_; }
    /** [control] Stores the channel count. */
    virtual void setChannels(long count) { channels_ = count; }
    /** [any] The stored channel count. */
    virtual long channels() const { return channels_; }
    /** [control] Clears the running signal state. The default does nothing. */
    virtual void reset() {}
    /** Processing without output; no unit of ours implements it. */
    virtual void process(const T* /*input*/, long, long)
    {
        throw std::logic_error("IKorUnit::process not overridden!");
    }
    /** Named binary data; -1 means nothing is available for the key. */
    virtual int get_ancillary(std::string /*key*/, std::vector<unsigned char>& /*data*/) { return -1; }

  protected:
    double sampleRate_ = 44100.0;
    long channels_ = 2;
};

class parameter_info_t;

/** A unit a host drives by name: parameters, programs, block processing and user data. */
template <typename T> class IKorProcessingUnit : public IKorUnit<T> {
  public:
    void process(const T* /*input*/, long, long) override
    {
        throw std::logic_error("IKorProcessingUnit::process with no output not supported!");
    }

    virtual std::string className() const = 0;

    virtual unsigned long numberOfParameters()
    {
        throw std::logic_error("IDsProessingUnit::numberOfParameters not implemented");
    }
    virtual parameter_info_t* parameterInfoFor(unsigned long /*index*/)
    {
        throw std::logic_error("IDsProcessingUnit::parameterInfoFor not implemented");
    }
    /** [any thread, wait-free, never allocates] A normalised value (0..1; beyond is taken at the
     *  nearest end, not finite is ignored) for the parameter at table `index`, as a host's
     *  automation sends it, from any thread, its audio thread included. False when the unit has
     *  no such path or no such index. */
    virtual bool setNormalizedParameter(unsigned long /*index*/, float /*value*/) { return false; }
    /** [any thread, wait-free, never allocates] The normalised value of the parameter at table
     *  `index`, the one just set included. False when the unit has no such path or no such index. */
    virtual bool normalizedParameter(unsigned long /*index*/, float& /*value*/) { return false; }
    virtual void setParameter(std::string /*name*/, std::string /*value*/, bool /*normalized*/)
    {
        throw std::logic_error("IKorProcessingUnit::setParameter not implemented");
    }
    virtual std::string parameter(std::string /*name*/, bool /*normalized*/)
    {
        throw std::logic_error("IKorProcessingUnit::parameter not implemented");
    }
    virtual std::string parameterUnit(std::string /*name*/) { return std::string(); }
    virtual std::string parameterString(std::string /*name*/)
    {
        throw std::logic_error("IKorProcessingUnit::parameterString not implemented");
    }
    virtual float process(const T* /*input*/, T* /*output*/, long /*frames*/, long& /*processed*/,
                          long /*inputChannels*/, long /*outputChannels*/)
    {
        throw std::logic_error("IKorProcessingUnit::process not overridden!");
    }
    virtual float process_di(const T** /*inputs*/, T** /*outputs*/, long /*frames*/, long& /*processed*/,
                             long /*inputChannels*/, long /*outputChannels*/)
    {
        throw std::logic_error("IKorProcessingUnit::process_di not overridden!");
    }
    virtual void setProgram(const std::string& /*text*/) {}
    virtual std::string program() { return std::string(); }
    virtual void setBank(const std::string& /*text*/) {}
    virtual std::string bank() { return std::string(); }
    virtual std::string programName(long /*index*/) const { return std::string(); }
    virtual void setProgramName(const std::string& /*name*/) {}
    virtual void setProgramIndex(long /*index*/) {}
    /** [any, wait-free] The index of the current program, as the last program selection or
     *  bank load left it. */
    virtual long programIndex() const { return 0; }
    virtual std::string getUserData(const std::string& /*key*/)
    {
        throw std::logic_error("IKorProcessingUnit::getUserData not overridden!");
    }
};

/** The engine's factory; the caller owns the unit and deletes it through the interface. */
template <typename T> IKorProcessingUnit<T>* createTessaloquin();

} // namespace kor
