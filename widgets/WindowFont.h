#pragma once
#include <QFont>

namespace velmora {

// The windows' font: 宋体 at `pixels` (12 unless a control is designed otherwise), or a CJK serif
// with the Simplified Chinese forms of the shared characters where it is missing, whatever the
// locale.
QFont WindowFont(int pixels = 12);

}  // namespace velmora
