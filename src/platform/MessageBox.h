// Message boxes: a real dialog when the window layer has a display, standard error otherwise.
#pragma once

#include <functional>
#include <string>

namespace platform {

enum class MessageIcon { Information, Warning, Error };

using MessageBoxHandler = std::function<void(const std::string& text, const std::string& title, MessageIcon icon)>;

// Shows the message and returns when the user closed it.
void ShowMessageBox(const std::string& text, const std::string& title, MessageIcon icon);

// The window layer installs its dialog here once it has a display.
void SetMessageBoxHandler(MessageBoxHandler handler);

// Writes the log's pending lines and ends the process at once, without running destructors.
[[noreturn]] void TerminateProcess(int status);

// A hook run by TerminateProcess before the process ends (the log flush).
void SetBeforeTerminate(std::function<void()> hook);

}  // namespace platform
