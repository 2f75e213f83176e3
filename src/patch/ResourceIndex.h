// The resource index file format, read without ever stepping outside the bytes given.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace launcher {

// Layout: a 32-bit entry count, then the entries back to back, each a 32-bit name length, the name
// ("\" between folder levels), the 32-bit offset of the resource in the data file and its 32-bit size.
// Every integer is little-endian.
inline constexpr std::size_t kIndexCountSize = 4;

struct IndexEntry {
    std::size_t position = 0;  // where the entry's name length stands in the index file
    std::string_view name;
    std::uint32_t offset = 0;
    std::uint32_t size = 0;

    // Where the entry's offset field (followed by its size field) stands in the index file.
    std::size_t OffsetFieldPosition() const { return position + 4 + name.size(); }
};

std::uint32_t ReadUInt32LE(const unsigned char* bytes);
void AppendUInt32LE(std::string& out, std::uint32_t value);
std::string EncodeUInt32LE(std::uint32_t value);
std::string EncodeIndexEntry(std::string_view name, std::uint32_t offset, std::uint32_t size);

// A view over an index image. The usable entries are the whole ones among the first `storedCount`:
// reading stops at the count, at the end of the image, or at an entry that runs past the end.
class ResourceIndex {
public:
    explicit ResourceIndex(std::string_view image);

    // The count in the first four bytes; 0 for an image shorter than that.
    std::uint32_t storedCount() const { return storedCount_; }
    const std::vector<IndexEntry>& entries() const { return entries_; }
    // Where the usable entries end; a new entry goes here.
    std::size_t usableEnd() const { return usableEnd_; }
    // True when the image is exactly a count and that many whole entries.
    bool consistent() const;

    // The first usable entry named `name`, letters A to Z compared without regard to case.
    std::optional<IndexEntry> Find(std::string_view name) const;

private:
    // Names compared as Find compares them: only A to Z fold to a to z.
    struct FoldedHash {
        std::size_t operator()(std::string_view name) const noexcept;
    };
    struct FoldedEqual {
        bool operator()(std::string_view a, std::string_view b) const noexcept;
    };

    std::size_t imageSize_;
    std::uint32_t storedCount_ = 0;
    std::vector<IndexEntry> entries_;
    // Each name's first entry, so that a look-up costs the same in an index of any size. The keys
    // view the names in the image, as the entries do.
    std::unordered_map<std::string_view, std::size_t, FoldedHash, FoldedEqual> firstByName_;
    std::size_t usableEnd_ = kIndexCountSize;
};

}  // namespace launcher
