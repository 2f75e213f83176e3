// The companion of a translucent dialog: an ordinary dialog kept over it whose background is see-through,
// so that only its controls (e.g. a web page) show.
#pragma once

#include <cstdint>

#include "platform/Window.h"

namespace ui {

class CStandardDialog : public platform::Dialog {
public:
    // The key colour (0x00BBGGRR) is the colour that becomes see-through.
    CStandardDialog(platform::DialogTemplate dialogTemplate, std::uint32_t keyColor, platform::Dialog* parent);

    std::uint32_t KeyColor() const { return keyColor_; }

protected:
    // Enter and Escape end the companion and close its parent with it.
    void OnOK() override;
    void OnCancel() override;

private:
    std::uint32_t keyColor_;
};

}  // namespace ui
