// SPDX-License-Identifier: Apache-2.0
#include "host/progress_line.h"

#include <fcntl.h>
#include <pty.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "catalog/records.h"
#include "framework/flash_duration.h"

namespace {

// Minutes are not padded and hours appear only once there are any: 725 seconds is 12 * 60 + 5,
// shown as 12:05, and 3723 is 3600 + 2 * 60 + 3, shown as 1:02:03. An expected time of 0 drops the
// "of about" part, and a negative elapsed time shows as 0:00.
TEST(ProgressTextTest, ShowsElapsedAndExpectedTime) {
  struct Case {
    long elapsed;
    long expected;
    const char* text;
  };
  const Case cases[] = {
      {0, 120, "flashing: 0:00 of about 2:00"},
      {42, 120, "flashing: 0:42 of about 2:00"},
      {725, 600, "flashing: 12:05 of about 10:00"},
      {3723, 7200, "flashing: 1:02:03 of about 2:00:00"},
      {59, 0, "flashing: 0:59"},  // the catalogue gives no time
      {-5, 60, "flashing: 0:00 of about 1:00"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.text, ProgressText(c.elapsed, c.expected)) << c.elapsed;
}

// Everything readable from `fd` now, without waiting.
std::string Drain(int fd) {
  // The descriptor must be non-blocking: the loop ends when read returns 0 or -1, and a blocking
  // one would wait for more once the data is used up.
  std::string text;
  char buffer[512];
  ssize_t got;
  while ((got = read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<std::size_t>(got));
  return text;
}

TEST(ProgressLineTest, DrawnOnATerminalAndBlankedWhenStopped) {
  int master = -1, slave = -1;
  ASSERT_EQ(0, openpty(&master, &slave, nullptr, nullptr, nullptr));
  {
    ProgressLine line(true, 150, slave);
    line.Stop();
    line.Stop();  // a second stop writes nothing more
  }
  fcntl(master, F_SETFL, O_NONBLOCK);
  const std::string text = "flashing: 0:00 of about 2:30";
  // The text is drawn once, then overwritten with 28 blanks between two carriage returns. The
  // exact match also shows that the destructor, run at the end of the block, adds nothing after
  // Stop.
  EXPECT_EQ("\r" + text + "\r" + std::string(text.size(), ' ') + "\r", Drain(master));
  close(slave);
  close(master);
}

TEST(ProgressLineTest, NothingWhenNotWantedOrNotATerminal) {
  int master = -1, slave = -1;
  ASSERT_EQ(0, openpty(&master, &slave, nullptr, nullptr, nullptr));
  int pipeEnds[2];
  // The write end stays open while the pipe is drained, so without O_NONBLOCK an empty pipe would
  // block the read.
  ASSERT_EQ(0, pipe2(pipeEnds, O_NONBLOCK));
  {
    ProgressLine silenced(false, 120, slave);  // /s
    // Wanted this time, but a pipe is no terminal.
    ProgressLine piped(true, 120, pipeEnds[1]);
  }
  fcntl(master, F_SETFL, O_NONBLOCK);
  EXPECT_EQ("", Drain(master));
  EXPECT_EQ("", Drain(pipeEnds[0]));
  for (int fd : {master, slave, pipeEnds[0], pipeEnds[1]}) close(fd);
}

FwItem Item(const wchar_t* action, const wchar_t* duration) {
  FwItem item;
  item.action = action;
  item.duration = duration;
  return item;
}

TEST(ExpectedFlashSecondsTest, AddsTheDurationsOfTheItemsTheFlashWrites) {
  DiscoveryData discovery;
  DiscoveredDevice first;
  first.fw_items = {Item(L"upgrade", L"120"), Item(L"rewrite", L"600")};
  DiscoveredDevice second;
  second.fw_items = {Item(L"upgrade", L" 300 "), Item(L"upgrade", L"two minutes"), Item(L"downgrade", L"")};
  discovery.devices = {first, second};

  // 120 + 300, the blanks around 300 being accepted; forcing adds the rewrite's 600, and the
  // downgrade's empty duration adds 0.
  EXPECT_EQ(420, ExpectedFlashSeconds(discovery, false)) << "the upgrades only; a text that is no number is 0";
  EXPECT_EQ(1020, ExpectedFlashSeconds(discovery, true)) << "forced: every item is written";
  EXPECT_EQ(0, ExpectedFlashSeconds(DiscoveryData(), true));

  DiscoveredDevice corrupt;
  // The first number is beyond 64 bits, the second fits but exceeds the cap. Together they still
  // give 100 days, 8640000 seconds, so the cap holds for the sum.
  corrupt.fw_items = {Item(L"upgrade", L"99999999999999999999999999"), Item(L"upgrade", L"99999999999")};
  discovery.devices = {corrupt};
  EXPECT_EQ(100L * 24 * 3600, ExpectedFlashSeconds(discovery, false)) << "capped, never overflowing";
}

}  // namespace
