// The launcher's main window: artwork, three launch buttons, close button, progress bar, status line and the
// news board; the update workflow drives it through IUpdateView from any thread.
#pragma once

#include <functional>
#include <memory>

#include "app/IUpdateView.h"
#include "ui/TranslucentButton.h"
#include "ui/TranslucentDialog.h"
#include "ui/TranslucentLabel.h"
#include "ui/TranslucentProgressBar.h"

namespace launcher {

enum ControlId : int {
    kOptionsButton = 104,
    kProgressBar = 1006,
    kRegistrationButton = 1007,
    kStartGameButton = 1008,
    kCloseButton = 1009,
    kStatusLabel = 1012,
};

class CUpdateController;

class CMainWindowTranslucent : public ui::CTranslucentDialog, public IUpdateView {
public:
    // The launcher's window: it owns the update workflow, whose start-up steps run here. The set-up of the
    // controls starts the update check, and the destructor shuts the workflow down, which ends the process.
    CMainWindowTranslucent();
    // A window without the workflow (tests); the destructor runs shutDown.
    explicit CMainWindowTranslucent(std::function<void()> shutDown);
    ~CMainWindowTranslucent() override;

    void SetStatusText(const std::wstring& text) override;
    void SetProgressText(const std::wstring& text) override;
    void SetProgressRange(std::int32_t lower, std::int32_t upper) override;
    void SetProgressPos(std::int32_t position) override;
    void EnableLaunchButtons() override;

    ui::CTranslucentButton& StartGameButton() { return startGame_; }
    ui::CTranslucentButton& OptionsButton() { return options_; }
    ui::CTranslucentButton& RegistrationButton() { return registration_; }
    ui::CTranslucentButton& CloseButton() { return close_; }
    ui::CTranslucentProgressBar& ProgressBar() { return progress_; }
    ui::CTranslucentLabel& StatusLabel() { return status_; }

protected:
    void DoDataExchange() override;
    ui::CStandardDialog* CreateCompanionDialog() override;
    void SetupControls() override;
    void OnCommand(int id) override;

    // Button handlers.
    virtual void OnStartGame();
    virtual void OnOptions();
    virtual void OnRegistrationSite();
    virtual void OnCloseButton();
    // Last step of the set-up; the update workflow starts here.
    virtual void StartUpdateCheck();

private:
    std::function<void()> shutDown_;
    std::unique_ptr<CUpdateController> controller_;
    ui::CTranslucentButton options_;
    ui::CTranslucentProgressBar progress_;
    ui::CTranslucentButton registration_;
    ui::CTranslucentButton startGame_;
    ui::CTranslucentButton close_;
    ui::CTranslucentLabel status_;
};

}  // namespace launcher
