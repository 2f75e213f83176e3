// The news board window: the main window's companion, showing the board page over the artwork.
#pragma once

#include <string>

#include "app/Explorer.h"
#include "ui/StandardDialog.h"

namespace launcher {

// The board's place in the main window's client area.
inline constexpr platform::Rect kBoardRect{477, 100, 477 + 424, 100 + 310};

// The board's address: the registration site followed by "//board", used as built.
std::string BoardAddress(const std::string& registrationSite);

class CMainWindowStandard : public ui::CStandardDialog {
public:
    explicit CMainWindowStandard(platform::Dialog* parent);
    ~CMainWindowStandard() override;

protected:
    void DoDataExchange() override;

private:
    CExplorer explorer_;
};

}  // namespace launcher
