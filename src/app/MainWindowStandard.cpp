/*
 * Builds the news board, a popup dialog whose data exchange creates an embedded browser control,
 * places it at kBoardRect and loads the registration site followed by "//board".
 */
#include "app/MainWindowStandard.h"

#include "base/LauncherLog.h"
#include "app/Settings.h"

namespace launcher {

namespace {
platform::DialogTemplate BoardTemplate() {
    platform::DialogTemplate board;
    board.width = 562;
    board.height = 390;
    board.style = platform::kStylePopup;
    return board;
}

constexpr std::uint32_t kKeyGreen = 0x0000FF00;
}  // namespace

std::string BoardAddress(const std::string& registrationSite) { return registrationSite + "//board"; }

CMainWindowStandard::CMainWindowStandard(platform::Dialog* parent)
    : ui::CStandardDialog(BoardTemplate(), kKeyGreen, parent) {}

CMainWindowStandard::~CMainWindowStandard() { explorer_.DestroyWindow(); }

void CMainWindowStandard::DoDataExchange() {
    // If the browser control cannot be created, the board stays blank and nothing is logged or
    // loaded.
    if (!explorer_.Create(*this)) return;
    explorer_.MoveWindow(kBoardRect);
    const std::string address = BoardAddress(Settings().registrationSite);
    LOG_INFO("News board opens {}", address);
    explorer_.Navigate(address);
}

}  // namespace launcher
