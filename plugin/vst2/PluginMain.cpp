// The shared object's entry points.
#include "platform/vst2/Entry.h"
#include "plugin/vst2/TessaloquinPlugin.h"

AudioEffect* createEffectInstance(audioMasterCallback audioMaster)
{
    return new TessaloquinImpl(audioMaster);
}

TESSA_VST2_EXPORT AEffect* VSTPluginMain(audioMasterCallback audioMaster)
{
    if (audioMaster == nullptr) return nullptr;
    // A host that does not answer the version query is not a VST 2 host.
    if (audioMaster(nullptr, audioMasterVersion, 0, 0, nullptr, 0.f) == 0) return nullptr;
    try {
        AudioEffect* effect = createEffectInstance(audioMaster);
        return effect ? effect->getAeffect() : nullptr;
    } catch (...) {
        // Nothing may cross into the host: a plug-in that cannot be built is simply not there.
        return nullptr;
    }
}

TESSA_VST2_LEGACY_MAIN(VSTPluginMain)
