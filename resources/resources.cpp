#include "resources/resources.h"

#include <cstring>

namespace tessa::resources {

// Defined in the file that tessa_embedresources generates at build time.
extern const Resource kEmbeddedResources[];
extern const std::size_t kEmbeddedResourceCount;

const Resource* findResource(const char* name)
{
    if (name == nullptr) return nullptr;
    for (std::size_t i = 0; i < kEmbeddedResourceCount; ++i)
        if (std::strcmp(kEmbeddedResources[i].name, name) == 0) return &kEmbeddedResources[i];
    return nullptr;
}

const Resource* allResources(std::size_t& count)
{
    count = kEmbeddedResourceCount;
    return kEmbeddedResources;
}

} // namespace tessa::resources
