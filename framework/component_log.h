// SPDX-License-Identifier: Apache-2.0
// CCmpLog: the component log. Every insertion is echoed to the console (unless
// quiet) and appended to the persistent log file, which is opened and closed for
// each message so that flash engines can append to it between messages.
//
// The program runs as root in a directory others can reach, so the file is
// never written through anything but a regular file (owned by root when we are
// root): a symlink, FIFO, device or directory at its path, a file with a
// second name (a hard link), a log directory that is not root's alone, a full
// disk or any failed write or close counts as a log that cannot be written. A
// log its group or others may write is made 0644 before it is written. Each message
// reaches the file in one write(2) on an O_APPEND descriptor, so the lines of
// concurrent writers never mix mid-line.
#pragma once

#include <string>

class CCmpLog {
 public:
  // Fixes the path at "/var/zvr/Component.log" (through HostPath) and creates
  // the directory (0755) and the file (0644) when missing, whatever the umask.
  // A failure is explained on standard error and surfaces later as
  // "ERROR : Unable to write to log file"; for an ordinary user who cannot
  // write the log, the one line is "must run as root: PATH: REASON".
  CCmpLog();

  void SetQuiet(bool quiet) { m_quiet = quiet; }
  bool IsQuiet() const { return m_quiet; }
  const std::string& Path() const { return m_path; }

  CCmpLog& operator<<(const std::string& text);
  CCmpLog& operator<<(const char* text);
  CCmpLog& operator<<(const std::wstring& text);
  CCmpLog& operator<<(const wchar_t* text);
  CCmpLog& operator<<(int value);

  // The shell redirection that appends descriptors 1, 2 and 3 of a command to
  // the log file, without a leading blank.
  std::string Redirection() const;

  // True when a flash engine may have its output redirected into the log: the
  // last message reached the file, the file is a regular file, and its
  // directory (or root's link to one) is a directory no one else may write to
  // (the shell opens the path by name, so nobody but root may be able to swap
  // it). Otherwise false with the reason.
  bool SafeForEngine(std::string* reason) const;

 private:
  void Append(const std::string& narrowText);

  std::string m_path;
  std::string m_directory;
  bool m_quiet;
  bool m_lastAppendFailed = false;
};
