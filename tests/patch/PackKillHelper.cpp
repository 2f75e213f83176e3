// Packs the resource folders of its working directory as the launcher's pack stage does, then prints
// how many file changes that took. With PACK_KILL_AT=N it dies by SIGKILL just before change N.
#include <cstdio>
#include <cstdlib>

#include "PackKillHooks.h"
#include "patch/PackStage.h"

namespace {
class NoView : public launcher::IUpdateView {
public:
    void SetStatusText(const std::wstring&) override {}
    void SetProgressText(const std::wstring&) override {}
    void SetProgressRange(std::int32_t, std::int32_t) override {}
    void SetProgressPos(std::int32_t) override {}
    void EnableLaunchButtons() override {}
};
}  // namespace

int main() {
    const char* killAt = std::getenv("PACK_KILL_AT");
    packkill::SetKillPoint(killAt ? std::atol(killAt) : 0);
    auto& packer = launcher::GetResourcePacker();
    packer.SetGameClientControl([] { return false; }, [] {});
    NoView view;
    launcher::RunPackStage(view, packer);
    std::printf("changes=%ld\n", packkill::ChangeCount());
    return 0;
}
