#pragma once
// The texts the session itself shows or returns.
namespace vel::msg {

inline constexpr const char* kLeftoverQuestion = "すでに日記が解凍されていますが、削除しますか？";
// After the question, one line for each diary: its name, then the dates of its days.
inline constexpr const char* kLeftoverDiary = "日記「";
inline constexpr const char* kLeftoverDiaryEnd = "」: ";
inline constexpr const char* kLeftoverUnnamed = "名前のない日記: ";
inline constexpr const char* kLeftoverMore = " ほか";
inline constexpr const char* kLeftoverMoreEnd = "日";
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

// The day's date comes first. Asked before a day is written over a stored version another
// VEL, vel-cli or a file-sync tool wrote after the day was loaded here.
inline constexpr const char* kStoredDayChanged =
    " の日記は、ここで読み込んだ後に、ほかのところで書き換えられたか削除されています。\r\n"
    "どちらを残しますか？";
inline constexpr const char* kKeepMine = "この画面の内容を保存";
inline constexpr const char* kTakeStored = "保存されている方を読み込む";
inline constexpr const char* kKeepBoth = "両方残す（保存されている方は以前の版へ）";
inline constexpr const char* kStoredNotKept =
    "保存されている方を以前の版に残せなかったため、保存を取りやめました。";

// Between "日記「" + the diary's path and what follows: the diary file is no longer where it
// was opened, and nothing tells where it went.
inline constexpr const char* kDiaryGone = "」が見つかりません。移されたか削除されたようです。";
inline constexpr const char* kDiaryGoneSaveAs =
    "上書き保存はしません。名前を付けて保存すると、日記をすべて新しいファイルに残せます。";
// "日記「" + old path + kDiaryMoved + new path + kDiaryMovedEnd.
inline constexpr const char* kDiaryMoved = "」は「";
inline constexpr const char* kDiaryMovedEnd = "」に移されました。移った先に保存します。";
inline constexpr const char* kDiaryQuote = "日記「";
inline constexpr const char* kDiaryGoneQuestion = "名前を付けて保存しますか？";

inline constexpr const char* kHeldNotKept =
    "保存されていない日記を以前の版に移せなかったため、残しておきます。";

}  // namespace vel::msg
