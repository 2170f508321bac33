#pragma once
// The notice of a history that could not be written (the write goes on); its reason follows.
// vel-cli shows it even when it keeps the libraries' other notices back.

namespace vel {

inline constexpr const char* kBackupFailed =
    "日記書庫のバックアップを作れませんでした。保存はこのまま続けます。";

}  // namespace vel
