/*
 * Keeps a process-wide pointer to the program's resource table and finds entries by a linear scan.
 */
#include "platform/Resources.h"

#include <atomic>

namespace platform {

namespace {
std::atomic<const ResourceModule*> g_programResources{nullptr};
}

void SetProgramResources(const ResourceModule* module) { g_programResources = module; }

const ResourceModule* ProgramResources() { return g_programResources; }

std::string_view FindResource(int id, std::string_view type, const ResourceModule* module) {
    if (!module) module = g_programResources;
    if (!module) return {};
    for (std::size_t i = 0; i < module->count; ++i) {
        const ResourceEntry& entry = module->entries[i];
        // The first entry that matches both id and type wins. The type is compared as text, so a
        // later duplicate is never reached.
        if (entry.id == id && type == entry.type)
            return {reinterpret_cast<const char*>(entry.bytes), entry.size};
    }
    return {};
}

}  // namespace platform
