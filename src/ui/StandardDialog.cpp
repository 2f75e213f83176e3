#include "ui/StandardDialog.h"

namespace ui {

// The layer never paints its own background: everywhere but on its controls the parent's image shows,
// which is what the key colour achieves.
CStandardDialog::CStandardDialog(platform::DialogTemplate dialogTemplate, std::uint32_t keyColor,
                                 platform::Dialog* parent)
    : platform::Dialog(std::move(dialogTemplate), parent), keyColor_(keyColor) {}

void CStandardDialog::OnOK() {
    if (Parent()) Parent()->PostClose();
    EndDialog(1);
}

void CStandardDialog::OnCancel() {
    if (Parent()) Parent()->PostClose();
    EndDialog(2);
}

}  // namespace ui
