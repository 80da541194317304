// The standard streams' text on Windows: UTF-8 in, UTF-16 to a console or
// bytes to a file or pipe, with Windows line ends; a character cut by a
// flush waits for its other bytes.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "platform/console.h"

namespace morvane {
namespace {

TEST(WindowsTextBuffer, AConsoleGetsWholeCharactersAsUtf16WithWindowsLineEnds) {
  std::wstring shown;
  int writes = 0;
  WindowsTextBuffer buffer(WindowsTextBuffer::ConsoleWriter([&](std::wstring_view text) {
    shown += text;
    ++writes;
  }));
  std::ostream out(&buffer);
  // "テスト/back.bin", its first character cut after one and after two of its three bytes.
  out << "Saved to \xE3" << std::flush;
  out << "\x83" << std::flush;
  EXPECT_EQ(shown, L"Saved to ");
  out << "\x86\xE3\x82\xB9\xE3\x83\x88/back.bin\n" << std::flush;
  EXPECT_EQ(shown, L"Saved to \u30c6\u30b9\u30c8/back.bin\r\n");
  out << "\r\033[K[##..] 50%" << std::flush;  // a progress line redrawn in place
  EXPECT_EQ(shown.substr(shown.size() - 14), L"\r\033[K[##..] 50%");
  EXPECT_EQ(writes, 3);
}

TEST(WindowsTextBuffer, AFileGetsTheUtf8BytesWithWindowsLineEnds) {
  std::string written;
  {
    WindowsTextBuffer buffer(WindowsTextBuffer::ByteWriter([&](std::string_view text) { written += text; }));
    std::ostream out(&buffer);
    out << "\xE3\x83\x86" << "\n" << std::string(10000, 'x') << "\nend";
    EXPECT_EQ(written.size(), 2 * 4096u + 1);  // its store full twice, the line end made two bytes
  }  // the rest at the end
  EXPECT_EQ(written, "\xE3\x83\x86\r\n" + std::string(10000, 'x') + "\r\nend");
}

TEST(WindowsTextBuffer, BytesThatAreNoUtf8ReachAConsoleAsReplacementCharacters) {
  std::wstring shown;
  {
    WindowsTextBuffer buffer(WindowsTextBuffer::ConsoleWriter([&](std::wstring_view text) { shown += text; }));
    std::ostream out(&buffer);
    out << "a\xFF" "b\xC3" << std::flush;  // a stray byte, then a character cut at the end
  }
  EXPECT_EQ(shown, L"a\ufffdb\ufffd");
}

}  // namespace
}  // namespace morvane
