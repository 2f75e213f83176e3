// The program's embedded resources (PNG artwork), found by id and type as in an executable's resource table.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace platform {

struct ResourceEntry {
    int id;
    const char* type;
    const unsigned char* bytes;
    std::size_t size;
};

// A set of resources; the program's own is installed at start-up.
struct ResourceModule {
    const ResourceEntry* entries;
    std::size_t count;
};

void SetProgramResources(const ResourceModule* module);
const ResourceModule* ProgramResources();

// Null module: the program's own. Empty view when the resource is not there.
std::string_view FindResource(int id, std::string_view type, const ResourceModule* module = nullptr);

}  // namespace platform
