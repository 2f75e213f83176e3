// Helpers for the patch tests: running the archive tools, and an index reader of the tests' own.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace patchtest {

// Runs a program to its end in `workingDirectory`; returns its exit status (fails the test on a time-out).
int RunTool(const std::vector<std::string>& argv, const std::string& workingDirectory = "");

// Writes a ZIP archive with Python's zipfile: entries in the given order, names taken as they are
// ("name/" with empty content is a folder entry). `deflated` picks the compression.
void MakePythonZip(const std::string& archivePath, const std::vector<std::pair<std::string, std::string>>& entries,
                   bool deflated);

// Bytes that do not compress well, the same for the same seed.
std::string NoiseBytes(std::size_t size, unsigned seed);

struct Entry {
    std::string name;
    std::uint32_t offset = 0;
    std::uint32_t size = 0;
};

// Index bytes made by hand: the count, then each entry (name length, name, offset, size), little-endian.
std::string EncodeIndex(std::uint32_t count, const std::vector<Entry>& entries);

// Reads the counted entries of an index file. `whole` is false when the count covers bytes the file lacks;
// `end` is where the counted entries end. A file shorter than four bytes reads as no entries.
struct ParsedIndex {
    std::uint32_t count = 0;
    std::vector<Entry> entries;
    bool whole = true;
    std::size_t end = 4;
};
ParsedIndex ParseIndex(const std::string& bytes);

// The bytes an entry points at in the data, or "<out of range>".
std::string EntryBytes(const std::string& data, const Entry& entry);

// Letters A-Z compared without regard to case.
bool SameNameIgnoringCase(const std::string& a, const std::string& b);

}  // namespace patchtest
