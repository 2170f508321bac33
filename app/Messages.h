#pragma once
// The texts that more than one command shows (the main window's and the diary session's).
namespace vel::msg {

inline constexpr const char* kLeftoverQuestion = "すでに日記が解凍されていますが、削除しますか？";
inline constexpr const char* kOverwriteQuestion =
    "すでに同名のファイルが存在します。\r\n上書き保存しますか？";
inline constexpr const char* kVelFilter = "VELの作ったファイル|*.VEL";
inline constexpr const char* kVelExt = "VEL";
inline constexpr const char* kNoDiaryTitle = "VELの日記 ( 開いている日記なし  )";
// A double quote would end the quoted path inside a zip command line early and let the
// rest of the name act as options.
inline constexpr const char* kQuoteInPath =
    "ファイル名に \" を含む書庫は扱えません。別の名前を選んでください。";
// Asked before a day is stored without encryption into a diary that holds encrypted days;
// the default answer is No.
inline constexpr const char* kPlainIntoEncryptedQuestion =
    "この日記はパスワードで保護されています。\r\nこの日をパスワードなしで保存しますか？";

}  // namespace vel::msg
