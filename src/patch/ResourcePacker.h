// The resource packer: moves loose files of a resource folder into the folder's index and data files.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "patch/ResourceIndex.h"

namespace launcher {

// One resource folder with its archive pair (paths relative to the game folder).
struct ResourceFolder {
    const char* folder;
    const char* indexFile;
    const char* dataFile;
    const wchar_t* statusText;
};

// The four folders, in the order in which they are always packed.
inline constexpr ResourceFolder kResourceFolders[] = {
    {"UI", "UI/ui.hdr", "UI/ui.src", L"Packing UI.."},
    {"Object", "Object/object.hdr", "Object/object.src", L"Packing Object.."},
    {"Item", "Item/item.hdr", "Item/item.src", L"Packing Item.."},
    {"FX", "FX/fx.hdr", "FX/fx.src", L"Packing FX.."},
};

// Packing keeps the pair whole whenever the process dies: a loose file's bytes are appended to
// the data file before an index entry points at them, a new entry is written before the count
// that covers it, and the loose file is deleted last. Entries beyond the count (left by a process
// that died between the two writes) are dropped by the next pack, whose loose files are still there,
// and so are the data bytes past the last one any entry points at when they begin one of those files
// (an append whose entry never came).
class ResourcePacker {
public:
    struct LooseFile {
        std::string path;  // relative to the game folder, starting with the resource folder
        std::uint32_t size = 0;
    };

    // True when the folder has loose files to pack and its data file can be opened for appending;
    // false when there is nothing to pack. When the data file cannot be opened the data-file failure
    // hook runs (the launcher shows a message and ends there); without a hook, or when the hook
    // returns, the folder is left as it is and false returned.
    bool PrepareFolder(const ResourceFolder& folder);
    // Packs the loose files the preceding PrepareFolder collected.
    void PackFolder(const ResourceFolder& folder);

    // Creates a missing index (count 0), and the four resource folders with it.
    void EnsureIndex(const ResourceFolder& folder);
    // Adds the packable files under `folderPath` to the file list, sub-folders walked as they are listed:
    // files with a dot in their name and neither ".hdr" nor ".src" in it, except the new files that
    // replacements cut short left behind.
    void CollectLooseFiles(const std::string& folderPath);
    // The index name of a collected path: the part after the resource folder, "\" between folder levels.
    static std::string EntryName(const std::string& path);
    // The entry of the index read by the current pack that carries `name` (ASCII case-insensitive).
    std::optional<IndexEntry> FindEntry(std::string_view name) const;

    // Prepares and packs each of the four folders in order; `onFolderPacking` (may be empty) hears of
    // each folder that has loose files just before they are packed.
    void PackAllFolders(const std::function<void(const ResourceFolder&)>& onFolderPacking);

    const std::vector<LooseFile>& fileList() const { return fileList_; }

    // How the packer finds and closes a running game client before it touches the game's files;
    // without them it assumes none runs.
    void SetGameClientControl(std::function<bool()> isRunning, std::function<void()> close);
    // What happens when a folder's data file cannot be opened for appending.
    void SetDataFileFailureHook(std::function<void(const ResourceFolder&)> hook);

private:
    bool ReadIndexImage(const std::string& indexPath);
    // Cuts off the data file's bytes past the last one any entry of `index` points at, when they are the
    // start of one of `files` (an append cut short); other such bytes are kept.
    void CutUnreferencedTail(const ResourceFolder& folder, const ResourceIndex& index,
                             const std::vector<LooseFile>& files, int dataFd);
    // New entries whose bytes are in the data file, not yet in the index; their loose files are still there.
    struct PendingEntries {
        std::string entries;  // encoded, back to back
        std::vector<const LooseFile*> files;
    };
    // Moves one loose file's bytes into the data file. An entry of the index read is updated (and the
    // loose file deleted) at once; a new entry joins `pending`. False (and the loose file kept) when the
    // bytes could not be moved or the entry not updated.
    bool PackFile(const LooseFile& file, int indexFd, int dataFd, std::uint64_t& dataEnd, PendingEntries& pending);
    // Writes the pending entries after the index's last entry, then the count that covers them, then
    // deletes their loose files; returns how many were packed (0 when the index could not be written).
    std::size_t WritePendingEntries(int indexFd, PendingEntries& pending, std::size_t& entryEnd,
                                    std::uint32_t& count);

    std::string indexImage_;
    std::uint32_t indexImageSize_ = 0;
    ResourceIndex index_{std::string_view()};  // the entries of the index image
    std::vector<LooseFile> fileList_;
    std::function<bool()> isGameClientRunning_;
    std::function<void()> closeGameClient_;
    std::function<void(const ResourceFolder&)> dataFileFailure_;
};

// The process-wide packer, with no hooks set.
ResourcePacker& GetResourcePacker();

}  // namespace launcher
