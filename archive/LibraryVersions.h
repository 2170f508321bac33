#pragma once
// The versions our two ZIP libraries report; the program warns below 2.3 and 5.40.
#define VEL_ZIP32_VERSION_MAJOR 3
#define VEL_ZIP32_VERSION_MINOR 0
#define VEL_ZIP32_VERSION_PATCH 0
#define VEL_UNZIP32_VERSION 600 /* 6.00, times 100 */
