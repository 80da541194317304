#include <windows.h>

#include <iostream>
#include <new>

#include "platform/console.h"
#include "platform/utf8.h"

namespace morvane {
namespace {

// How many of the bytes at the end of text begin a UTF-8 character whose
// other bytes have not come yet.
std::size_t CutCharacter(std::string_view text) {
  for (std::size_t back = 1; back <= 3 && back <= text.size(); ++back) {
    const auto byte = static_cast<unsigned char>(text[text.size() - back]);
    if ((byte & 0xC0) == 0x80) continue;  // a continuation byte: look further back
    const std::size_t length = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC0 ? 2 : 1;
    return length > back ? back : 0;
  }
  return 0;
}

std::string WindowsLines(std::string_view text) {
  std::string lines;
  lines.reserve(text.size() + text.size() / 32);
  for (const char c : text) {
    if (c == '\n') lines += '\r';
    lines += c;
  }
  return lines;
}

// The standard handle's buffer: to the console, or to the file or pipe
// behind it; none for a process without the stream.
WindowsTextBuffer* BufferFor(DWORD which) {
  const HANDLE handle = GetStdHandle(which);
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return nullptr;
  DWORD mode = 0;
  if (GetConsoleMode(handle, &mode)) {
    return new WindowsTextBuffer(WindowsTextBuffer::ConsoleWriter([handle](std::wstring_view text) {
      while (!text.empty()) {
        DWORD written = 0;
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(text.size(), 8192));
        if (!WriteConsoleW(handle, text.data(), chunk, &written, nullptr) || written == 0) return;
        text.remove_prefix(written);
      }
    }));
  }
  return new WindowsTextBuffer(WindowsTextBuffer::ByteWriter([handle](std::string_view text) {
    while (!text.empty()) {
      DWORD written = 0;
      if (!WriteFile(handle, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) || written == 0) return;
      text.remove_prefix(written);
    }
  }));
}

std::streambuf* g_previousOut = nullptr;
std::streambuf* g_previousErr = nullptr;

}  // namespace

WindowsTextBuffer::WindowsTextBuffer(ConsoleWriter console) : console_(std::move(console)) {
  setp(store_, store_ + sizeof store_);
}

WindowsTextBuffer::WindowsTextBuffer(ByteWriter bytes) : bytes_(std::move(bytes)) {
  setp(store_, store_ + sizeof store_);
}

WindowsTextBuffer::~WindowsTextBuffer() { HandOn(true); }

WindowsTextBuffer::int_type WindowsTextBuffer::overflow(int_type c) {
  HandOn(false);
  if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
  *pptr() = traits_type::to_char_type(c);
  pbump(1);
  return c;
}

int WindowsTextBuffer::sync() {
  HandOn(false);
  return 0;
}

void WindowsTextBuffer::HandOn(bool all) {
  std::string text = carried_ + std::string(pbase(), pptr());
  setp(store_, store_ + sizeof store_);
  carried_.clear();
  if (!all && console_) {
    const std::size_t cut = CutCharacter(text);
    carried_ = text.substr(text.size() - cut);
    text.resize(text.size() - cut);
  }
  if (text.empty()) return;
  if (console_)
    console_(WideFromUtf8(WindowsLines(text)));
  else
    bytes_(WindowsLines(text));
}

ConsoleText::ConsoleText() {
  std::cout.flush();
  std::cerr.flush();
  // Built once and never destroyed: the streams may be flushed by the run
  // time's own end, after this object is gone.
  static WindowsTextBuffer* const out = BufferFor(STD_OUTPUT_HANDLE);
  static WindowsTextBuffer* const err = BufferFor(STD_ERROR_HANDLE);
  if (out) g_previousOut = std::cout.rdbuf(out);
  if (err) g_previousErr = std::cerr.rdbuf(err);
}

ConsoleText::~ConsoleText() {
  std::cout.flush();
  std::cerr.flush();
  if (g_previousOut) std::cout.rdbuf(g_previousOut);
  if (g_previousErr) std::cerr.rdbuf(g_previousErr);
  g_previousOut = g_previousErr = nullptr;
}

}  // namespace morvane
