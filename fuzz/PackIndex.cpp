// Fuzz target: the resource packer working with a damaged or hostile index file: loose files packed into
// the pair, the index repaired, and every packed file found again at its bytes.
//
// Input: the index file "UI/ui.hdr".
#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

#include "FuzzSupport.h"
#include "patch/ResourceIndex.h"
#include "patch/ResourcePacker.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static fuzz::ScratchFolder scratch("pack_index");
    fuzz::UseQuietLog();
    scratch.Enter();
    // A UI folder with its pair and two loose files (their names are in the seeds' indexes), and the
    // other three folders empty.
    for (const char* folder : {"UI", "UI/Sub", "Object", "Item", "FX"}) ::mkdir(folder, 0755);
    fuzz::WriteFile("UI/ui.hdr", std::string_view(reinterpret_cast<const char*>(data), size));
    fuzz::WriteFile("UI/ui.src", "0123456789");
    fuzz::WriteFile("UI/icon.png", "new icon");
    fuzz::WriteFile("UI/Sub/map.dds", "new map");

    launcher::ResourcePacker packer;
    packer.PackAllFolders({});

    // The loose files went into the pair, and the index now reads whole, each of them found at its bytes.
    struct stat info {};
    FUZZ_CHECK(::stat("UI/icon.png", &info) != 0 && ::stat("UI/Sub/map.dds", &info) != 0);
    const std::string index = fuzz::ReadWhole("UI/ui.hdr");
    const std::string packed = fuzz::ReadWhole("UI/ui.src");
    const launcher::ResourceIndex parsed(index);
    FUZZ_CHECK(parsed.consistent());
    for (const auto& [name, content] : {std::pair<const char*, std::string_view>{"icon.png", "new icon"},
                                        std::pair<const char*, std::string_view>{"Sub\\map.dds", "new map"}}) {
        const auto entry = parsed.Find(name);
        FUZZ_CHECK(entry.has_value());
        FUZZ_CHECK(entry->size == content.size());
        FUZZ_CHECK(std::size_t{entry->offset} + entry->size <= packed.size());
        FUZZ_CHECK(packed.compare(entry->offset, entry->size, content) == 0);
    }
    scratch.Leave();
    return 0;
}
