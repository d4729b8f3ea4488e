// SPDX-License-Identifier: Apache-2.0
// Feeds arbitrary bytes, as an adapter's option-ROM version field, to the
// NormalizeVersion of each vendor component and checks the result against what
// each promises: Brocade the last four-part number (every number whole) or the
// text unchanged; QLogic the text before the first blank less its first
// "v."; Emulex the text before the first blank.
//
// The components are built once, under an environment whose commands do
// nothing and whose fixed paths lie below a temporary directory, so that the
// log directory and file they create never reach the host.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "host/system_env.h"
#include "host/text.h"
#include "vendors/brocade/brocade_component.h"
#include "vendors/emulex/emulex_component.h"
#include "vendors/qlogic/qlogic_component.h"

namespace {

class QuietEnv : public SystemEnv {
 public:
  QuietEnv() {
    char pattern[] = "/tmp/fuzz-normalize-XXXXXX";
    if (mkdtemp(pattern) == nullptr) std::abort();
    m_root = pattern;
  }
  ~QuietEnv() override {
    std::error_code ignored;
    std::filesystem::remove_all(m_root, ignored);
  }
  int RunCommand(const std::string&) override { return 0; }
  bool CaptureCommand(const std::string&, std::string*) override { return false; }
  void WriteConsole(const std::string&, bool) override {}
  bool KernelRelease(std::string*) override { return false; }
  std::string HostPath(const std::string& path) const override { return m_root + path; }

 private:
  std::string m_root;
};

struct Components {
  QuietEnv env;
  ScopedSystemEnv scope{env};
  BrocadeComp::CComponent brocade;
  QLogicComp::CComponent qlogic;
  EmulexComp::CComponent emulex;
};

bool IsDigit(wchar_t c) { return c >= L'0' && c <= L'9'; }

// The end of the digit run at `i`, or npos when none starts there.
std::size_t DigitRun(const std::wstring& text, std::size_t i) {
  if (i >= text.size() || !IsDigit(text[i])) return std::wstring::npos;
  while (i < text.size() && IsDigit(text[i])) ++i;
  return i;
}

// The last four dot-separated numbers of the text, each whole; the text
// itself when it holds none.
std::wstring ExpectedBrocade(const std::wstring& text) {
  for (std::size_t start = text.size(); start-- > 0;) {
    if (start > 0 && IsDigit(text[start - 1])) continue;  // inside a number
    std::size_t end = start;
    bool whole = true;
    for (int part = 0; part < 4 && whole; ++part) {
      if (part > 0) {
        if (end >= text.size() || text[end] != L'.') whole = false;
        ++end;
      }
      if (whole) {
        end = DigitRun(text, end);
        whole = end != std::wstring::npos;
      }
    }
    if (whole) return text.substr(start, end - start);
  }
  return text;
}

std::wstring ExpectedQLogic(const std::wstring& text) {
  std::wstring bare = text.substr(0, text.find(L' '));
  const std::size_t prefix = bare.find(L"v.");
  if (prefix != std::wstring::npos) bare.erase(prefix, 2);
  return bare;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Components components;
  // The field holds at most 255 characters before its NUL.
  std::string field(reinterpret_cast<const char*>(data), size < 255 ? size : 255);
  const std::wstring text = ToWide(field.c_str());

  if (components.brocade.NormalizeVersion(text) != ExpectedBrocade(text)) std::abort();
  if (components.qlogic.NormalizeVersion(text) != ExpectedQLogic(text)) std::abort();
  if (components.emulex.NormalizeVersion(text) != text.substr(0, text.find(L' '))) std::abort();
  // Catalogue texts reach the same code widened byte for byte, any value.
  const std::wstring widened = WidenBytes(std::string(reinterpret_cast<const char*>(data), size));
  components.brocade.NormalizeVersion(widened);
  components.qlogic.NormalizeVersion(widened);
  return 0;
}
