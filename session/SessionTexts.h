#pragma once
// The texts the session itself shows or returns.
namespace vel::msg {

inline constexpr const char* kLeftoverQuestion = "すでに日記が解凍されていますが、削除しますか？";
// A double quote would end the quoted path inside a zip command line early and let the
// rest of the name act as options.
inline constexpr const char* kQuoteInPath =
    "ファイル名に \" を含む書庫は扱えません。別の名前を選んでください。";
inline constexpr const char* kUnreadableDay = " の日記を読み込めませんでした。";
inline constexpr const char* kUnreadableDayNotice =
    "この日の日記を読み込めなかったため、表示のみです。もう一度この日を選ぶと読み込み直します。";
inline constexpr const char* kUnreadableNotStored =
    "読み込めなかった日には何も保存しません。もう一度この日を選ぶと読み込み直します。";
// Asked before a day is stored without encryption into a diary that holds encrypted days;
// the default answer is No.
inline constexpr const char* kPlainIntoEncryptedQuestion =
    "この日記はパスワードで保護されています。\r\nこの日をパスワードなしで保存しますか？";

}  // namespace vel::msg
