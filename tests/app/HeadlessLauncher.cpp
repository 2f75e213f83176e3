// The launcher without its window, for the process tests: the real start-up and update workflow in the game
// folder it is started in, with a view that appends each call as one line to "view-calls.txt" there (the
// process id first, line feeds in texts as "\n"), and that ends the process with status 0 once the launch
// buttons are enabled, as a player closing the launcher would.
#include <fcntl.h>
#include <unistd.h>

#include <string>

#include "app/SelfUpdate.h"
#include "app/Startup.h"
#include "app/UpdateController.h"
#include "base/TextConversion.h"
#include "platform/InstanceLock.h"
#include "platform/MessageBox.h"

namespace {

class FileView : public launcher::IUpdateView {
public:
    void SetStatusText(const std::wstring& text) override { Record("status:" + launcher::Narrow(text)); }
    void SetProgressText(const std::wstring& text) override { Record("progress text:" + launcher::Narrow(text)); }
    void SetProgressRange(std::int32_t lower, std::int32_t upper) override {
        Record("range:" + std::to_string(lower) + "-" + std::to_string(upper));
    }
    void SetProgressPos(std::int32_t position) override { Record("pos:" + std::to_string(position)); }
    void EnableLaunchButtons() override {
        Record("buttons");
        platform::TerminateProcess(0);
    }

    void Record(std::string call) {
        std::string line = std::to_string(::getpid()) + " ";
        for (char c : call) line += c == '\n' ? std::string("\\n") : std::string(1, c);
        line += '\n';
        // One write per line on an appending descriptor: lines of two launchers never mix.
        const int fd = ::open("view-calls.txt", O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        if (fd < 0) return;
        const ssize_t written = ::write(fd, line.data(), line.size());
        static_cast<void>(written);
        ::close(fd);
    }
};

}  // namespace

int main() {
    platform::InstanceLock lock = platform::InstanceLock::Acquire(launcher::kInstanceLockName);
    if (lock.heldByAnother()) return 0;
    launcher::KeepInstanceLock(std::move(lock));
    launcher::StartLogging();

    FileView view;
    view.Record("started");
    launcher::CUpdateController controller(view);
    controller.StartUpdateCheck();
    for (;;) ::pause();
}
