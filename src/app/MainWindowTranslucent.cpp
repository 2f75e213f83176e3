/*
 * Runs the launcher's main window. The template gives the six controls provisional places,
 * DoDataExchange binds each control ID to its member, and SetupControls gives them artwork, fonts
 * and final places before starting the update check. Button commands are routed by ID to handlers
 * that start the game client or the options tool, open the registration site or end the process.
 * The update controller is made only by the default constructor; it drives the status line, the
 * bar and the launch buttons through the IUpdateView setters, and the destructor shuts it down.
 */
#include "app/MainWindowTranslucent.h"

#include "base/LauncherLog.h"
#include "base/TextConversion.h"
#include "app/GameClient.h"
#include "app/MainWindowStandard.h"
#include "app/ProgramStarter.h"
#include "app/Settings.h"
#include "app/UpdateController.h"
#include "platform/DesktopOpen.h"
#include "platform/MessageBox.h"

namespace launcher {

namespace {

constexpr const char* kPng = "PNG";
constexpr std::uint32_t kTextColor = 0xFFFAEBD7;
constexpr const char* kTextFamily = "Lucida Sans Unicode";

// The window's template: its controls at provisional places that SetupControls replaces.
platform::DialogTemplate MainTemplate() {
    using platform::ControlClass;
    using platform::Rect;
    platform::DialogTemplate main;
    main.width = 419;
    main.height = 309;
    main.style = platform::kStyleVisible | platform::kStyleCaption;
    const std::uint32_t visible = platform::kStyleVisible;
    main.controls = {
        {kOptionsButton, ControlClass::Button, L"", visible | platform::kButtonPush, Rect::FromSize(7, 7, 50, 14)},
        {kProgressBar, ControlClass::ProgressBar, L"", visible, Rect::FromSize(7, 30, 200, 14)},
        {kRegistrationButton, ControlClass::Button, L"", visible | platform::kButtonPush, Rect::FromSize(60, 7, 50, 14)},
        {kStartGameButton, ControlClass::Button, L"", visible | platform::kButtonPush, Rect::FromSize(113, 7, 50, 14)},
        {kCloseButton, ControlClass::Button, L"", visible | platform::kButtonPush, Rect::FromSize(166, 7, 50, 14)},
        {kStatusLabel, ControlClass::Static, L"Static", visible, Rect::FromSize(7, 50, 100, 8)},
    };
    return main;
}

// Resource 200: the background, 934 x 513.
constexpr int kBackgroundImage = 200;

}  // namespace

CMainWindowTranslucent::CMainWindowTranslucent()
    : ui::CTranslucentDialog(MainTemplate(), kBackgroundImage, kPng, nullptr, nullptr) {
    // The controller gets this window as its view, but the check itself starts only later, from
    // SetupControls.
    controller_ = std::make_unique<CUpdateController>(*this);
}

CMainWindowTranslucent::CMainWindowTranslucent(std::function<void()> shutDown)
    : ui::CTranslucentDialog(MainTemplate(), kBackgroundImage, kPng, nullptr, nullptr), shutDown_(std::move(shutDown)) {}

CMainWindowTranslucent::~CMainWindowTranslucent() {
    // Only the test constructor sets shutDown_, and it leaves controller_ null, so at most one of
    // these two lines acts.
    if (controller_) controller_->ShutDown();  // ends the process
    if (shutDown_) shutDown_();
}

void CMainWindowTranslucent::DoDataExchange() {
    // Each ID names one of the six controls in MainTemplate, so each member wraps the dialog's own
    // control.
    DataExchangeControl(kOptionsButton, options_);
    DataExchangeControl(kProgressBar, progress_);
    DataExchangeControl(kRegistrationButton, registration_);
    DataExchangeControl(kStartGameButton, startGame_);
    DataExchangeControl(kCloseButton, close_);
    DataExchangeControl(kStatusLabel, status_);
}

ui::CStandardDialog* CMainWindowTranslucent::CreateCompanionDialog() { return new CMainWindowStandard(this); }

void CMainWindowTranslucent::SetupControls() {
    using platform::Rect;
    options_.SetStateImages(205, 206, 207, 208, 208, kPng, nullptr);
    registration_.SetStateImages(209, 210, 211, 212, 212, kPng, nullptr);
    startGame_.SetStateImages(201, 202, 203, 204, 204, kPng, nullptr);
    close_.SetStateImages(213, 214, 215, 216, 216, kPng, nullptr);

    // The launch buttons stay disabled until the workflow calls EnableLaunchButtons; the close
    // button is never disabled here, so the launcher can be quit during the check.
    startGame_.EnableWindow(false);
    options_.EnableWindow(false);
    registration_.EnableWindow(false);

    progress_.SetForegroundImage(217, kPng, nullptr);
    progress_.SetBackgroundImage(218, kPng, nullptr);
    // The bar starts at 0 with no text; the workflow sets its range, position and text later.
    progress_.SetPos(0);
    // 10.11 pixels, as the artwork was laid out for.
    progress_.SetFont(kTextFamily, 10.11f, ui::FontStyleRegular, ui::FontUnit::Pixel);
    progress_.SetWindowText(L"");

    status_.SetFont(kTextFamily, 11.0f, ui::FontStyleRegular, ui::FontUnit::Pixel);
    status_.SetWindowText(L"Checking for updates..");
    status_.SetTextAlignment(ui::StringAlignment::Far, ui::StringAlignment::Center);

    status_.SetTextColor(kTextColor);
    progress_.SetTextColor(kTextColor);

    RegisterControl(&options_);
    RegisterControl(&progress_);
    RegisterControl(&registration_);
    RegisterControl(&startGame_);
    RegisterControl(&close_);
    RegisterControl(&status_);

    // These places replace the template's and fit the 934 x 513 background: close spans 867 to 892
    // across and 18 to 44 down, near its top-right corner.
    startGame_.MoveWindow(Rect::FromSize(717, 411, 192, 117));
    options_.MoveWindow(Rect::FromSize(246, 424, 198, 94));
    registration_.MoveWindow(Rect::FromSize(84, 424, 198, 94));
    close_.MoveWindow(Rect::FromSize(867, 18, 25, 26));
    progress_.MoveWindow(Rect::FromSize(58, 410, 844, 14));
    status_.MoveWindow(Rect::FromSize(455, 455, 250, 29));

    // The check starts only after every control is styled, registered and placed, so the first
    // status and progress updates reach ready controls.
    StartUpdateCheck();
}

void CMainWindowTranslucent::OnCommand(int id) {
    switch (id) {
        case kStartGameButton: OnStartGame(); break;
        case kCloseButton: OnCloseButton(); break;
        case kRegistrationButton: OnRegistrationSite(); break;
        case kOptionsButton: OnOptions(); break;
        default: break;
    }
}

// Both starts end the launcher: with status 0 once the program runs, with the launch failure otherwise.
void CMainWindowTranslucent::OnStartGame() { StartProgram(Widen(kGameClientName), true); }

void CMainWindowTranslucent::OnOptions() { StartProgram(kOptionsToolName, true); }

// The launcher stays open; a site that cannot be opened is not reported.
void CMainWindowTranslucent::OnRegistrationSite() { platform::OpenWithDesktop(Settings().registrationSite); }

// Ends the launcher at once: no clean-up and no shutdown lines.
void CMainWindowTranslucent::OnCloseButton() { platform::TerminateProcess(0); }

void CMainWindowTranslucent::StartUpdateCheck() {
    // The test window has no controller, so nothing starts there; tests can override this instead.
    if (controller_) controller_->StartUpdateCheck();
}

// The IUpdateView setters pass their values straight to the label and the bar, with no conversion
// or clamping.
void CMainWindowTranslucent::SetStatusText(const std::wstring& text) { status_.SetWindowText(text); }

void CMainWindowTranslucent::SetProgressText(const std::wstring& text) { progress_.SetWindowText(text); }

void CMainWindowTranslucent::SetProgressRange(std::int32_t lower, std::int32_t upper) { progress_.SetRange(lower, upper); }

void CMainWindowTranslucent::SetProgressPos(std::int32_t position) { progress_.SetPos(position); }

// These are the three buttons disabled in SetupControls; nothing here disables them again.
void CMainWindowTranslucent::EnableLaunchButtons() {
    startGame_.EnableWindow(true);
    options_.EnableWindow(true);
    registration_.EnableWindow(true);
}

}  // namespace launcher
