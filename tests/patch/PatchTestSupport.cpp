/*
 * Supports the patch tests: runs child programs, builds ZIP archives through a Python script,
 * makes repeatable noise bytes, and writes and reads archive indexes with the tests' own code,
 * apart from the launcher's reader. EncodeIndex and ParseIndex share one little-endian layout, so
 * an index made by the first reads back through the second. EntryBytes and SameNameIgnoringCase
 * then check what the parsed entries point at and how their names compare.
 */
#include "PatchTestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <random>

#include "TestSupport.h"

namespace patchtest {

int RunTool(const std::vector<std::string>& argv, const std::string& workingDirectory) {
    testsupport::ChildProcess child(argv, workingDirectory);
    const int status = child.Wait(std::chrono::seconds(120));
    // A status of -1 is taken as the child not ending within the wait; any other non-zero status
    // adds a failure with the child's standard error, yet the status is still returned.
    EXPECT_NE(status, -1) << argv[0] << " did not end";
    if (status != 0) ADD_FAILURE() << argv[0] << " failed: " << child.Stderr();
    return status;
}

void MakePythonZip(const std::string& archivePath, const std::vector<std::pair<std::string, std::string>>& entries,
                   bool deflated) {
    // Names and contents travel as files so that any byte gets through unchanged.
    testsupport::TempDir staging;
    std::string listing;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        // The files are numbered by position, so the script's loop over range(count) reads them
        // back in the given order.
        testsupport::WriteFile(staging / ("name" + std::to_string(i)), entries[i].first);
        testsupport::WriteFile(staging / ("data" + std::to_string(i)), entries[i].second);
    }
    const std::string script =
        "import sys, zipfile\n"
        "out, method, staging, count = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])\n"
        "compression = zipfile.ZIP_DEFLATED if method == 'deflated' else zipfile.ZIP_STORED\n"
        "with zipfile.ZipFile(out, 'w', compression) as z:\n"
        "    for i in range(count):\n"
        "        name = open(f'{staging}/name{i}', 'rb').read().decode('utf-8', 'surrogateescape')\n"
        "        data = open(f'{staging}/data{i}', 'rb').read()\n"
        "        z.writestr(zipfile.ZipInfo(name, (2024, 1, 1, 0, 0, 0)) if not name.endswith('/') else name, data,\n"
        "                   compress_type=compression)\n";
    testsupport::WriteFile(staging / "make.py", script);
    // Arguments follow the order the script reads from sys.argv: output, method, staging folder,
    // entry count.
    RunTool({TEST_PYTHON, staging / "make.py", archivePath, deflated ? "deflated" : "stored", staging.path(),
             std::to_string(entries.size())});
}

std::string NoiseBytes(std::size_t size, unsigned seed) {
    std::mt19937 random(seed);
    std::string bytes(size, '\0');
    // Keeps the low byte of each 32-bit draw; the same seed always yields the same bytes.
    for (auto& b : bytes) b = static_cast<char>(random() & 0xFF);
    return bytes;
}

namespace {
void PutUInt32(std::string& out, std::uint32_t value) {
    // Least significant byte first: 0x01020304 becomes 04 03 02 01.
    for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<char>((value >> shift) & 0xFF));
}
std::uint32_t GetUInt32(const std::string& bytes, std::size_t at) {
    std::uint32_t value = 0;
    // Reads bytes at+3 down to at, so the caller must have checked that four bytes exist there.
    for (int i = 3; i >= 0; --i) value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
    return value;
}
}  // namespace

std::string EncodeIndex(std::uint32_t count, const std::vector<Entry>& entries) {
    std::string out;
    PutUInt32(out, count);
    for (const auto& e : entries) {
        PutUInt32(out, static_cast<std::uint32_t>(e.name.size()));
        out += e.name;
        PutUInt32(out, e.offset);
        PutUInt32(out, e.size);
    }
    return out;
}

ParsedIndex ParseIndex(const std::string& bytes) {
    ParsedIndex index;
    // Leaves the defaults: count 0, no entries, whole true, end 4.
    if (bytes.size() < 4) return index;
    index.count = GetUInt32(bytes, 0);
    std::size_t at = 4;
    for (std::uint32_t i = 0; i < index.count; ++i) {
        if (bytes.size() < at + 4) {
            index.whole = false;
            break;
        }
        const std::size_t length = GetUInt32(bytes, at);
        // The length comes from the file, so this one check covers the name plus its offset and
        // size fields.
        if (bytes.size() < at + 4 + length + 8) {
            index.whole = false;
            break;
        }
        index.entries.push_back({bytes.substr(at + 4, length), GetUInt32(bytes, at + 4 + length),
                                 GetUInt32(bytes, at + 8 + length)});
        // Twelve bytes are the three fields; an entry named "a.txt" takes 17 bytes.
        at += 12 + length;
    }
    index.end = at;
    return index;
}

std::string EntryBytes(const std::string& data, const Entry& entry) {
    // Adding in 64 bits keeps offset 0xFFFFFFFF plus size 2 from wrapping to a small in-range
    // value.
    if (std::uint64_t{entry.offset} + entry.size > data.size()) return "<out of range>";
    return data.substr(entry.offset, entry.size);
}

bool SameNameIgnoringCase(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        // Only A-Z is lowered, by adding 32; every other byte must match exactly.
        auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

}  // namespace patchtest
