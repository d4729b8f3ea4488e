// CCmpLog: the component log. Every insertion is echoed to the console (unless
// quiet) and appended to the persistent log file, which is opened and closed for
// each message so that flash engines can append to it between messages.
#pragma once

#include <string>

class CCmpLog {
 public:
  // Fixes the path at "/var/zvr/Component.log" (through HostPath) and creates
  // the directory and the file with "mkdir -p" and "touch"; failures surface
  // later as "ERROR : Unable to write to log file".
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

 private:
  void Append(const std::string& narrowText);

  std::string m_path;
  bool m_quiet;
};
