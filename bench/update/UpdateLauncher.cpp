// The launcher without its window, run in a game folder: the real start-up and update workflow (update
// server, patch downloads, unpacking, launcher-file check, packing). It ends with status 0 when the launch
// buttons come alive ("Update completed.") and with status 1 at a status line that ends the run otherwise.
//
//   update_launcher      (in the game folder, with its Server.ini)
#include <unistd.h>

#include <cstdio>

#include "app/Startup.h"
#include "app/UpdateController.h"
#include "base/TextConversion.h"
#include "platform/MessageBox.h"

namespace {

class EndingView : public launcher::IUpdateView {
public:
    void SetStatusText(const std::wstring& text) override {
        for (const wchar_t* end : {L"not available", L"unavailable", L"failed", L"Invalid", L"refused", L"missing"}) {
            if (text.find(end) != std::wstring::npos) {
                std::fprintf(stderr, "%s\n", launcher::Narrow(text).c_str());
                platform::TerminateProcess(1);
            }
        }
    }
    void SetProgressText(const std::wstring&) override {}
    void SetProgressRange(std::int32_t, std::int32_t) override {}
    void SetProgressPos(std::int32_t) override {}
    void EnableLaunchButtons() override { platform::TerminateProcess(0); }
};

}  // namespace

int main() {
    launcher::StartLogging();
    EndingView view;
    launcher::CUpdateController controller(view);
    controller.StartUpdateCheck();
    for (;;) ::pause();
}
