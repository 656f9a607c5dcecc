#pragma once
// The error family every failure of the program travels in. Each kind carries the
// Japanese message text the user sees in the error box (UTF-8 here).

#include <exception>
#include <stdexcept>
#include <string>

namespace tramelka {

// A message text with a path filled in (FormatPath), which keeps the text and the path
// apart as well: a front end that speaks the user's language can then say the same thing
// in it. It stands for the filled-in text wherever a string is taken.
struct PathMessage {
  std::string filled;
  const char* text = nullptr;
  std::string path;
  operator const std::string&() const { return filled; }
  friend bool operator==(const PathMessage& a, const std::string& b) { return a.filled == b; }
};

class Exception : public std::exception {
 public:
  explicit Exception(std::string message) : message_(std::move(message)) {}
  // One of our message texts (msg::), as it stands or with its path filled in.
  explicit Exception(const char* text) : message_(text), text_(text) {}
  explicit Exception(PathMessage message)
      : message_(std::move(message.filled)), text_(message.text), path_(std::move(message.path)) {}
  // One of our message texts with a reason of the library that refused the data after it,
  // in parentheses: "PNG イメージが不正です (IDAT: CRC error)".
  Exception(const char* text, std::string detail)
      : message_(std::string(text) + " (" + detail + ")"), text_(text), detail_(std::move(detail)) {}
  const char* what() const noexcept override { return message_.c_str(); }
  const std::string& Message() const noexcept { return message_; }
  // The message text the message was made from, before its path was filled in; null for
  // a message made otherwise (a system's text).
  const char* Text() const noexcept { return text_; }
  // The path filled in; empty when there is none.
  const std::string& Path() const noexcept { return path_; }
  // The library's reason given with the text; empty when there is none.
  const std::string& Detail() const noexcept { return detail_; }

 private:
  std::string message_;
  const char* text_ = nullptr;
  std::string path_;
  std::string detail_;
};

// Raised to end an operation without showing anything.
class EAbort : public Exception {
 public:
  using Exception::Exception;
};

#define TRAMELKA_EXCEPTION_KIND(Name)  \
  class Name : public Exception {      \
   public:                             \
    using Exception::Exception;        \
  }

TRAMELKA_EXCEPTION_KIND(EFOpenError);         // a file cannot be opened
TRAMELKA_EXCEPTION_KIND(EFCreateError);       // a file cannot be made beside the original
TRAMELKA_EXCEPTION_KIND(EReadError);          // the data ends inside what must be there
TRAMELKA_EXCEPTION_KIND(EWriteError);         // a write or flush failed
TRAMELKA_EXCEPTION_KIND(EInvalidGraphic);     // not a BMP or PNG we read
TRAMELKA_EXCEPTION_KIND(EOutOfMemory);        // past the pixel-memory limit, or no memory
TRAMELKA_EXCEPTION_KIND(EListError);          // the window's list takes no more rows
TRAMELKA_EXCEPTION_KIND(EBackupError);        // the backup name cannot be given to the original
TRAMELKA_EXCEPTION_KIND(ESourceChanged);      // the file changed after it was read
TRAMELKA_EXCEPTION_KIND(EAttributesNotKept);  // an access list or security label cannot come along
TRAMELKA_EXCEPTION_KIND(EFileTooLarge);       // the marked image would not fit the format's sizes
// A step failed and undoing it failed too: the message says what the file holds, and the
// run stops there, whatever it was asked to do after a failure; the next run finishes it.
TRAMELKA_EXCEPTION_KIND(EUnfinished);

#undef TRAMELKA_EXCEPTION_KIND

// Message texts, exactly as the user sees them. "%s" stands for a file path.
namespace msg {
inline constexpr const char* kFOpenError = "ファイル %s は開けません";
inline constexpr const char* kFCreateError = "ファイル %s を作成できません";
inline constexpr const char* kReadError = "ストリームからの読み込みエラー";
inline constexpr const char* kWriteError = "ストリームへの書き込みエラー";
inline constexpr const char* kInvalidGraphic = "ビットマップイメージが不正です";
inline constexpr const char* kOutOfMemory = "メモリが足りません";
inline constexpr const char* kInvalidPng = "PNG イメージが不正です";
inline constexpr const char* kAnimatedPng = "アニメーション PNG には印を付けられません";
inline constexpr const char* kListInsert = "行を挿入できません";
// Our own, for the safe rewrite of a file.
inline constexpr const char* kBackupCreate = "バックアップ ファイル %s を作成できません";
inline constexpr const char* kBackupIsSource = "ファイル %s はバックアップ名と同じ名前のため処理できません";
inline constexpr const char* kSourceChanged = "ファイル %s は読み込み後に変更されました";
inline constexpr const char* kTooLargeToSave =
    "ファイル %s は印を付けると BMP ファイルの大きさの上限 (4 GiB) を超えるため処理できません";
inline constexpr const char* kAttributesNotKept = "ファイル %s のアクセス権またはセキュリティ属性を引き継げません";
inline constexpr const char* kLeftMarked =
    "ファイル %s には印を付けた画像が入りましたが、元の画像を戻せませんでした。元の画像は .tramelka-original で終わる名前で横に残してあり、次の実行で処理が完了します";
inline constexpr const char* kLeftWorkFile =
    "ファイル %s は元のままですが、横に作ったファイル (名前に .tramelka- を含むもの) を消せませんでした。次の実行で消されます";
// Our own, for putting the backup back (tramelka-cli --restore).
inline constexpr const char* kBackupMissing = "バックアップ ファイル %s がありません";
inline constexpr const char* kBackupNotRegular = "バックアップ ファイル %s は通常のファイルではありません";
inline constexpr const char* kFileMissing = "ファイル %s がありません";
inline constexpr const char* kLeftRestored =
    "ファイル %s には元の画像が戻りましたが、印を付けた画像をバックアップ名にできませんでした。印を付けた画像は .tramelka-marked で終わる名前で横に残してあり、次の実行で処理が完了します";
inline constexpr const char* kExchangeFailed = "ファイル %s とバックアップを入れ替えられません";
}  // namespace msg

// Fills the first "%s" of a message text with a path, byte for byte. `text` must outlive
// the result (a message text of msg:: does).
PathMessage FormatPath(const char* text, const std::string& path);

// The text an error is shown with: a "." is added when the last character (a UTF-8
// sequence taken whole) compares greater than "." byte by byte, so a sentence ending in
// a letter, a digit or a Japanese character gets its full stop and one ending in ".",
// "!", ")" or a space is left alone.
std::string ErrorDisplayText(const std::string& message);

// What a caught error says to the user, for the window's error box and the command line
// alike: an error of our family its message, running out of memory our text for it, any
// other standard exception its what(), anything else nothing.
std::string ErrorMessage(const std::exception_ptr& error);

// True for an EAbort, which ends an operation without a word.
bool IsAbort(const std::exception_ptr& error);

// True for an EUnfinished, after which a run stops whatever it was asked to do on a failure.
bool IsUnfinished(const std::exception_ptr& error);

}  // namespace tramelka
