#include "framework/component_log.h"

#include <cstdio>
#include <memory>

#include "framework/console.h"
#include "framework/system_env.h"
#include "framework/text.h"

namespace {

struct FileCloser {
  void operator()(FILE* file) const { std::fclose(file); }
};

}  // namespace

CCmpLog::CCmpLog() : m_path(HostPath("/var/zvr/Component.log")), m_quiet(false) {
  SystemEnv& env = SystemEnv::Current();
  env.RunCommand("mkdir -p " + HostPath("/var/zvr"));
  env.RunCommand("touch " + m_path);
}

// Wide text and integers are narrowed byte for byte before they are written, so
// every message goes through one narrow stream, to the console and to the file:
// a wide stream would silently drop a character with no narrow form and every
// message after it.
void CCmpLog::Append(const std::string& text) {
  RecordInTranscript(text);
  if (!m_quiet) ConsoleWrite(text);
  std::unique_ptr<FILE, FileCloser> file(std::fopen(m_path.c_str(), "a"));
  if (!file) {
    ConsoleWriteLine("ERROR : Unable to write to log file");
    return;
  }
  std::fwrite(text.data(), 1, text.size(), file.get());
}

CCmpLog& CCmpLog::operator<<(const std::string& text) {
  Append(text);
  return *this;
}

CCmpLog& CCmpLog::operator<<(const char* text) { return *this << std::string(text); }

CCmpLog& CCmpLog::operator<<(const std::wstring& text) {
  Append(NarrowBytes(text));
  return *this;
}

CCmpLog& CCmpLog::operator<<(const wchar_t* text) { return *this << std::wstring(text); }

CCmpLog& CCmpLog::operator<<(int value) {
  Append(std::to_string(value));
  return *this;
}

std::string CCmpLog::Redirection() const {
  return "1>> " + m_path + " 2>> " + m_path + " 3>> " + m_path;
}
