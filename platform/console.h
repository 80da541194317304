#pragma once
// The program's text on its standard output and error. All of it is UTF-8
// (file names included); while a ConsoleText lives, std::cout and std::cerr
// show it readably:
// - Windows: a console gets it through the wide console call (WriteConsoleW),
//   whatever the console's code page; a file or a pipe gets the UTF-8 bytes.
//   Lines end in CR LF, as Windows text does.
// - Linux: the streams are left as they are; the terminal takes UTF-8.
#include <functional>
#include <streambuf>
#include <string>
#include <string_view>

namespace morvane {

class ConsoleText {
 public:
  // Puts the streams' buffers in place (flushing what they hold).
  ConsoleText();
  // Flushes them and puts the old buffers back.
  ~ConsoleText();
  ConsoleText(const ConsoleText&) = delete;
  ConsoleText& operator=(const ConsoleText&) = delete;
};

#ifdef _WIN32
// The buffer behind a standard stream on Windows: UTF-8 text in, handed on
// at each flush (and when its store is full) with "\n" made "\r\n", either
// as UTF-16 to a console or as bytes to a file or pipe. A character whose
// bytes are cut by a flush waits for the rest; bytes that are no UTF-8
// reach a console as U+FFFD.
class WindowsTextBuffer : public std::streambuf {
 public:
  using ConsoleWriter = std::function<void(std::wstring_view)>;
  using ByteWriter = std::function<void(std::string_view)>;
  explicit WindowsTextBuffer(ConsoleWriter console);
  explicit WindowsTextBuffer(ByteWriter bytes);
  ~WindowsTextBuffer() override;

 protected:
  int_type overflow(int_type c) override;
  int sync() override;

 private:
  void HandOn(bool all);
  ConsoleWriter console_;
  ByteWriter bytes_;
  char store_[4096];
  std::string carried_;  // the first bytes of a character cut by a flush
};
#endif

}  // namespace morvane
