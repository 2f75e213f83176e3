/*
 * Reads and writes the little-endian index format. The encoders build count and entry bytes, and
 * ResourceIndex parses an image into entries whose names view the image, so the image must outlive
 * the index. Look-ups fold only A to Z, through a hash and an equality that agree.
 */
#include "patch/ResourceIndex.h"

namespace launcher {

namespace {
char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool EqualIgnoringAsciiCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
    return true;
}
}  // namespace

// Byte 0 is the lowest: the bytes 01 02 00 00 give 513.
std::uint32_t ReadUInt32LE(const unsigned char* bytes) {
    return static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8 |
           static_cast<std::uint32_t>(bytes[2]) << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
}

void AppendUInt32LE(std::string& out, std::uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<char>((value >> shift) & 0xFF));
}

std::string EncodeUInt32LE(std::uint32_t value) {
    std::string out;
    AppendUInt32LE(out, value);
    return out;
}

std::string EncodeIndexEntry(std::string_view name, std::uint32_t offset, std::uint32_t size) {
    std::string out;
    // 12 bytes for the three 32-bit fields: name length, offset and size.
    out.reserve(12 + name.size());
    AppendUInt32LE(out, static_cast<std::uint32_t>(name.size()));
    out.append(name);
    AppendUInt32LE(out, offset);
    AppendUInt32LE(out, size);
    return out;
}

ResourceIndex::ResourceIndex(std::string_view image) : imageSize_(image.size()) {
    if (image.size() < kIndexCountSize) return;
    const auto* bytes = reinterpret_cast<const unsigned char*>(image.data());
    storedCount_ = ReadUInt32LE(bytes);
    std::size_t position = kIndexCountSize;
    for (std::uint32_t i = 0; i < storedCount_; ++i) {
        const std::size_t left = image.size() - position;
        if (left < 4) break;
        const std::size_t nameLength = ReadUInt32LE(bytes + position);
        // Written as subtractions from `left` so that a huge stored length cannot overflow. With
        // left 10 and length 4, only 2 bytes remain for the 8 bytes of offset and size, so reading
        // stops.
        if (nameLength > left - 4 || left - 4 - nameLength < 8) break;
        IndexEntry entry;
        entry.position = position;
        entry.name = image.substr(position + 4, nameLength);
        entry.offset = ReadUInt32LE(bytes + position + 4 + nameLength);
        entry.size = ReadUInt32LE(bytes + position + 8 + nameLength);
        // The first of several entries with one name keeps the name.
        firstByName_.emplace(entry.name, entries_.size());
        entries_.push_back(entry);
        position += 12 + nameLength;
    }
    // Just past the last whole entry; it stays 4 when the count is 0 or the image is shorter than
    // a count.
    usableEnd_ = position;
}

bool ResourceIndex::consistent() const {
    // False when reading stopped early or bytes follow the counted entries.
    return imageSize_ >= kIndexCountSize && entries_.size() == storedCount_ && usableEnd_ == imageSize_;
}

std::size_t ResourceIndex::FoldedHash::operator()(std::string_view name) const noexcept {
    // FNV-1a over the folded bytes.
    std::uint64_t hash = 14695981039346656037ull;
    for (const char c : name) {
        // The same folding as FoldedEqual, so names that compare equal always hash alike.
        hash ^= static_cast<unsigned char>(LowerAscii(c));
        hash *= 1099511628211ull;
    }
    return static_cast<std::size_t>(hash);
}

bool ResourceIndex::FoldedEqual::operator()(std::string_view a, std::string_view b) const noexcept {
    return EqualIgnoringAsciiCase(a, b);
}

std::optional<IndexEntry> ResourceIndex::Find(std::string_view name) const {
    const auto found = firstByName_.find(name);
    if (found == firstByName_.end()) return std::nullopt;
    // A copy whose name still views the image.
    return entries_[found->second];
}

}  // namespace launcher
