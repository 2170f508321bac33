#pragma once
// VEL's icon for every window it shows, the sub-windows' title bars included.
#include <QIcon>

namespace vel {

// The theme's "vel-diary" where VEL is installed, else the sizes built into the program.
QIcon AppIcon();

}  // namespace vel
