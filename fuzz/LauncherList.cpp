// Fuzz target: the launcher-file list as the HTTP response brings it: split (whole response and body
// alone), its signature checked, and the listed files compared with a game folder.
//
// Input: the response. Its last line also serves as the signature file's text.
#include <set>
#include <string>
#include <string_view>

#include "FuzzSupport.h"
#include "app/LauncherFileCheck.h"
#include "app/LauncherFiles.h"
#include "net/UpdateMessages.h"
#include "patch/UpdateSignature.h"

namespace {

void CheckList(const launcher::LauncherFileList& list) {
    FUZZ_CHECK(list.result <= 0 && list.result >= -3);
    if (list.result != 0) FUZZ_CHECK(list.entries.empty());
    for (const auto& entry : list.entries) {
        FUZZ_CHECK(!entry.name.empty() && net::IsSafeArchiveName(entry.name));
        FUZZ_CHECK(entry.digest.find_first_of(" \t\r\n\v\f") == std::string::npos);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static fuzz::ScratchFolder scratch("launcher_list");
    fuzz::UseQuietLog();
    const std::string_view response(reinterpret_cast<const char*>(data), size);

    const launcher::LauncherFileList list = launcher::SplitLauncherFileList(response);
    CheckList(list);
    CheckList(launcher::SplitLauncherFileBody(response));

    const std::size_t lastLine = response.rfind('\n');
    const std::string_view signatureText = lastLine == std::string_view::npos ? response : response.substr(lastLine + 1);
    static const auto key = launcher::ParsePublicKey("d04ab232742bb4ab3a1368bd4615e4e6d0224ab71a016baf8520a332c9778737");
    FUZZ_CHECK(key.has_value());
    const auto check = launcher::VerifyTextSignature(response, "launcher/launcher.list", signatureText, *key);
    FUZZ_CHECK(check != launcher::SignatureCheck::kValid);  // nobody holds this key's secret half

    // The comparison reads the listed files relative to the game folder: a folder of the target's own,
    // holding the launcher's usual files.
    scratch.Enter();
    fuzz::WriteFile("Launcher.exe", "launcher");
    fuzz::WriteFile("Option.exe", "option");
    std::set<std::string> fetched;
    if (!list.entries.empty()) fetched.insert(list.entries.front().name);
    const launcher::LauncherCheck compared = launcher::CompareLauncherFiles(list, fetched);
    if (compared.result == 1) FUZZ_CHECK(!compared.fileToFetch.empty() && !fetched.count(compared.fileToFetch));
    scratch.Leave();
    return 0;
}
