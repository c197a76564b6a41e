// A small LV2 host for the tests: the bundle's shared object loaded through lv2_descriptor, a
// URID map, a worker that records its requests, a state store, and one instance with every port
// connected.
#pragma once

#include "plugin/lv2/Lv2Ports.h"

#include <gtest/gtest.h>
#include <lv2/atom/atom.h>
#include <lv2/core/lv2.h>
#include <lv2/state/state.h>
#include <lv2/urid/urid.h>
#include <lv2/worker/worker.h>

#include <dlfcn.h>

#include <atomic>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace lv2rig {

using namespace tessa::lv2;

// Loads the plug-in library once per process and drives one instance of it through LV2's C
// interface. A Plugin passes its features to the descriptor held by module(), connects its own
// arrays as ports, activates the instance and then asks it for the state and worker interfaces.
// run() fills the input arrays and processes them, while saved() and restore() go through a
// temporary Store. Store keys and types come from the same UridMap that the instance is offered,
// so both sides agree on the numbers. Check module().descriptor for null before constructing a
// Plugin, and handle before using one.
struct UridMap {
    std::map<std::string, LV2_URID> ids;
    static LV2_URID map(LV2_URID_Map_Handle h, const char* uri)
    {
        auto& ids = static_cast<UridMap*>(h)->ids;
        const auto it = ids.find(uri);
        if (it != ids.end()) return it->second;
        // Ids start at 1 because LV2 reserves 0 for "no id". Nothing is erased, so the size gives
        // an unused number each time: the first URI gets 1, the second 2.
        const LV2_URID id = static_cast<LV2_URID>(ids.size() + 1);
        ids[uri] = id;
        return id;
    }
};

struct Worker {
    std::atomic<int> requests{0};
    static LV2_Worker_Status schedule(LV2_Worker_Schedule_Handle h, uint32_t, const void*)
    {
        // Only counts the request and drops its payload; a test calls work() itself when it wants
        // the job done. The counter is atomic because another thread may read it.
        ++static_cast<Worker*>(h)->requests;
        return LV2_WORKER_SUCCESS;
    }
};

/** A state store of one key, as a host keeps it. */
struct Store {
    std::map<uint32_t, std::pair<std::string, uint32_t>> values;
    static LV2_State_Status store(LV2_State_Handle h, uint32_t key, const void* value, size_t size,
                                  uint32_t type, uint32_t)
    {
        // Copies the bytes by size, so the value outlives the save call and may contain zero
        // bytes. A second store under the same key replaces the first.
        static_cast<Store*>(h)->values[key] = {std::string(static_cast<const char*>(value), size), type};
        return LV2_STATE_SUCCESS;
    }
    static const void* retrieve(LV2_State_Handle h, uint32_t key, size_t* size, uint32_t* type,
                                uint32_t* flags)
    {
        auto& values = static_cast<Store*>(h)->values;
        const auto it = values.find(key);
        // Null tells the plug-in that the key has no value; the output arguments are then left
        // untouched.
        if (it == values.end()) return nullptr;
        *size = it->second.first.size();
        *type = it->second.second;
        *flags = LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE;
        // Points into the map's own string, so it holds only while the Store lives and the entry
        // is unchanged.
        return it->second.first.data();
    }
};

class Module {
  public:
    Module() : handle(dlopen(TESSA_LV2_BUNDLE "/Tessaloquin.so", RTLD_NOW | RTLD_LOCAL))
    {
        if (!handle) return;
        auto entry = reinterpret_cast<LV2_Descriptor_Function>(dlsym(handle, "lv2_descriptor"));
        if (entry) descriptor = entry(0);
    }
    ~Module()
    {
        if (handle) dlclose(handle);
    }
    void* handle;
    const LV2_Descriptor* descriptor = nullptr;
};

inline Module& module()
{
    // Loaded on the first call and closed at process exit, so the plug-in's code stays mapped for
    // every Plugin destroyed before then.
    static Module m;
    return m;
}

/** One instance with every port connected; the controls start at the Turtle defaults. */
class Plugin {
  public:
    explicit Plugin(bool withMap = true, bool withWorker = false)
    {
        mapFeature = {LV2_URID__map, &map};
        workerFeature = {LV2_WORKER__schedule, &schedule};
        if (withMap) features.push_back(&mapFeature);
        if (withWorker) features.push_back(&workerFeature);
        // LV2 feature arrays end with a null pointer.
        features.push_back(nullptr);
        const LV2_Descriptor* d = module().descriptor;
        handle = d->instantiate(d, 44100.0, TESSA_LV2_BUNDLE "/", features.data());
        if (!handle) return;
        // Entry c is the value for port kFirstControl + c, so the order here must follow the port
        // order.
        const float defaults[kControlCount] = {4, 0, 0, 0.1f, 1, 0, 110, 0.5f, 0, 0, 0, 1, 1, 1};
        for (uint32_t c = 0; c < kControlCount; ++c)
            controls[c] = defaults[c];
        for (uint32_t p = 0; p < kAudioInputs; ++p)
            d->connect_port(handle, kFirstAudioInput + p, in[p]);
        for (uint32_t p = 0; p < kAudioOutputs; ++p)
            d->connect_port(handle, kFirstAudioOutput + p, out[p]);
        for (uint32_t c = 0; c < kControlCount; ++c)
            d->connect_port(handle, kFirstControl + c, &controls[c]);
        d->activate(handle);
        state = static_cast<const LV2_State_Interface*>(d->extension_data(LV2_STATE__interface));
        work = static_cast<const LV2_Worker_Interface*>(d->extension_data(LV2_WORKER__interface));
    }
    ~Plugin()
    {
        if (!handle) return;
        module().descriptor->deactivate(handle);
        module().descriptor->cleanup(handle);
    }

    void run(uint32_t frames = kFrames)
    {
        for (uint32_t i = 0; i < frames; ++i) {
            // 37 and 101 share no factor, so the pattern visits 101 levels from -0.125 to about
            // 0.1225 before repeating. phase carries on between calls, which avoids a restart at
            // each block. frames must not exceed kFrames, the length of the arrays.
            in[0][i] = in[1][i] = 0.25f * static_cast<float>((phase++ * 37) % 101) / 101.f - 0.125f;
        }
        module().descriptor->run(handle, frames);
    }

    std::string saved()
    {
        Store s;
        EXPECT_EQ(state->save(handle, Store::store, &s, 0, nullptr), LV2_STATE_SUCCESS);
        const auto it = s.values.find(id(kBankKey));
        if (it == s.values.end()) return {};
        EXPECT_EQ(it->second.second, id(LV2_ATOM__String));
        return it->second.first;
    }

    LV2_State_Status restore(const std::string& value, const char* type = LV2_ATOM__String)
    {
        Store s;
        s.values[id(kBankKey)] = {value, id(type)};
        return state->restore(handle, Store::retrieve, &s, 0, nullptr);
    }

    LV2_URID id(const char* uri) { return UridMap::map(&uris, uri); }

    static constexpr uint32_t kFrames = 64;
    LV2_Handle handle = nullptr;
    float controls[kControlCount] = {};
    float in[kAudioInputs][kFrames] = {};
    float out[kAudioOutputs][kFrames] = {};
    UridMap uris;
    LV2_URID_Map map{&uris, UridMap::map};
    Worker worker;
    LV2_Worker_Schedule schedule{&worker, Worker::schedule};
    const LV2_State_Interface* state = nullptr;
    const LV2_Worker_Interface* work = nullptr;

  private:
    LV2_Feature mapFeature{};
    LV2_Feature workerFeature{};
    std::vector<const LV2_Feature*> features;
    long phase = 0;
};

// Returns the text between the first "<name>" and the next '<', or an empty string without such a
// tag. For "<order>17</order>" and "order", start is 0, from is 7 and the result is "17". A tag
// with attributes is not matched.
inline std::string element(const std::string& document, const std::string& name)
{
    const std::size_t start = document.find("<" + name + ">");
    if (start == std::string::npos) return {};
    const std::size_t from = start + name.size() + 2;
    return document.substr(from, document.find('<', from) - from);
}

} // namespace lv2rig
