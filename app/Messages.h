#pragma once
// The texts that more than one command shows (the main window's and the diary session's).
#include "session/SessionTexts.h"

namespace vel::msg {

inline constexpr const char* kOverwriteQuestion =
    "すでに同名のファイルが存在します。\r\n上書き保存しますか？";
inline constexpr const char* kVelFilter = "VELの作ったファイル|*.VEL";
inline constexpr const char* kVelExt = "VEL";
inline constexpr const char* kNoDiaryTitle = "VELの日記 ( 開いている日記なし  )";

}  // namespace vel::msg
