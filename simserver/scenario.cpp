// SPDX-License-Identifier: Apache-2.0
#include "simserver/scenario.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include <iterator>
#include <type_traits>

#include "simserver/scenario_text.h"

namespace fcsim {

// Turns scenario text into a Scenario and holds the names, paths and small file helpers that go
// with it. ParseScenario runs a Parser line by line: a header opens a new element in the Scenario,
// and a key line is looked up in the table of the current section, whose entry names the member
// function that checks and stores the value. What a single line cannot show, such as an adapter
// naming a library defined further down, waits for Finish. Parsing stops at the first problem, and
// the Scenario may then be partly filled.
const char kDefaultKit[] = "elxflashStandaloneFcsim";
const char kFlashedScenarioPath[] = "/var/lib/fcsim/scenario";
const char kFlashedQueryPath[] = "/var/lib/fcsim/query.txt";

// The order matters: UnavailableCounters stores a name's index in this array, not the name.
const char* const kCounterNames[15] = {
    "SecondsSinceLastReset", "TxFrames",         "TxWords",           "RxFrames",
    "RxWords",               "LIPCount",         "NOSCount",          "ErrorFrames",
    "DumpedFrames",          "LinkFailureCount", "LossOfSyncCount",   "LossOfSignalCount",
    "PrimitiveSeqProtocolErrCount",              "InvalidTxWordCount", "InvalidCRCCount"};

const char* const kExportedSymbols[8] = {
    "HBA_RegisterLibrary",   "ZVRFC_LoadLibrary",           "ZVRFC_GetNumberOfAdapters", "ZVRFC_GetAdapterName",
    "ZVRFC_OpenAdapter",     "ZVRFC_GetAdapterAttributes2", "ZVRFC_CloseAdapter",        "ZVRFC_FreeLibrary"};

namespace {

// Empty items are dropped, so "a,,b" gives a and b, and an empty text gives an empty list, which
// callers accept as nothing listed.
std::vector<std::string> SplitList(const std::string& s) {
  std::vector<std::string> items;
  size_t start = 0;
  while (start <= s.size()) {
    size_t comma = s.find(',', start);
    if (comma == std::string::npos) comma = s.size();
    std::string item = Trim(s.substr(start, comma - start));
    if (!item.empty()) items.push_back(item);
    start = comma + 1;
  }
  return items;
}

// Unsigned number in `base`, whole text, at most `max`.
bool ParseUnsigned(const std::string& s, int base, uint64_t max, uint64_t& out) {
  // strtoull skips leading blanks and accepts a sign, even turning "-1" into the largest value, so
  // these are refused up front.
  if (s.empty() || s[0] == '-' || s[0] == '+' || IsBlank(s[0])) return false;
  // Overflow shows only in errno, which strtoull does not clear on success.
  errno = 0;
  char* end = nullptr;
  unsigned long long v = strtoull(s.c_str(), &end, base);
  if (errno != 0 || end == s.c_str() || *end != '\0' || v > max) return false;
  out = v;
  return true;
}

// Base 0 reads "0x10" as 16 and "010" as 8. Unlike ParseUnsigned this takes a sign; out is written
// only when the whole text is a number in range.
bool ParseSigned(const std::string& s, int64_t min, int64_t max, int64_t& out) {
  if (s.empty() || IsBlank(s[0])) return false;
  errno = 0;
  char* end = nullptr;
  long long v = strtoll(s.c_str(), &end, 0);
  if (errno != 0 || end == s.c_str() || *end != '\0' || v < min || v > max) return false;
  out = v;
  return true;
}

// "vvvv:dddd" in hex.
bool ParseIdPair(const std::string& s, uint16_t& first, uint16_t& second) {
  size_t colon = s.find(':');
  uint64_t a = 0, b = 0;
  if (colon == std::string::npos || !ParseUnsigned(s.substr(0, colon), 16, 0xffff, a) ||
      !ParseUnsigned(s.substr(colon + 1), 16, 0xffff, b)) {
    return false;
  }
  first = static_cast<uint16_t>(a);
  second = static_cast<uint16_t>(b);
  return true;
}

// "dddd:bb:dd.f" in hex, as sysfs names a PCI function.
bool ParsePci(const std::string& s, PciAddress& out) {
  size_t c1 = s.find(':');
  // Once a separator is missing, npos is carried on to dot, so the one check below covers all
  // three.
  size_t c2 = c1 == std::string::npos ? c1 : s.find(':', c1 + 1);
  size_t dot = c2 == std::string::npos ? c2 : s.find('.', c2 + 1);
  if (dot == std::string::npos) return false;
  uint64_t domain = 0, bus = 0, device = 0, function = 0;
  // The limits are the widths PCI gives the parts: 8 bits of bus, 5 of device, 3 of function.
  // "0000:05:00.1" gives bus 5, device 0, function 1.
  if (!ParseUnsigned(s.substr(0, c1), 16, 0xffff, domain) ||
      !ParseUnsigned(s.substr(c1 + 1, c2 - c1 - 1), 16, 0xff, bus) ||
      !ParseUnsigned(s.substr(c2 + 1, dot - c2 - 1), 16, 0x1f, device) ||
      !ParseUnsigned(s.substr(dot + 1), 16, 7, function)) {
    return false;
  }
  out.domain = static_cast<uint32_t>(domain);
  out.bus = static_cast<uint32_t>(bus);
  out.device = static_cast<uint32_t>(device);
  out.function = static_cast<uint32_t>(function);
  return true;
}

bool ParseWwn(const std::string& s, uint8_t (&wwn)[8]) {
  // Eight bytes of two digits and seven colons make 8 * 2 + 7 = 23 characters; byte i starts at i
  // * 3, so the last one takes indexes 21 and 22.
  if (s.size() != 23) return false;
  for (int i = 0; i < 8; ++i) {
    int hi = HexDigit(s[i * 3]);
    int lo = HexDigit(s[i * 3 + 1]);
    // The last byte has no colon after it. On a bad digit the bytes before it are already stored
    // in wwn.
    if (hi < 0 || lo < 0 || (i < 7 && s[i * 3 + 2] != ':')) return false;
    wwn[i] = static_cast<uint8_t>(hi * 16 + lo);
  }
  return true;
}

// One PCI address, or a chain of them joined by "/", outermost first.
bool ParseBridges(const std::string& s, std::vector<PciAddress>& out) {
  out.clear();
  std::size_t start = 0;
  for (;;) {
    const std::size_t slash = s.find('/', start);
    PciAddress bridge;
    // Without a further slash the rest of the text is taken. An empty part, from "//" or a slash
    // at either end, fails in ParsePci, so a chain that is accepted has no gaps and at least one
    // bridge.
    if (!ParsePci(s.substr(start, slash == std::string::npos ? std::string::npos : slash - start), bridge)) {
      return false;
    }
    out.push_back(bridge);
    if (slash == std::string::npos) return true;
    start = slash + 1;
  }
}

// An absolute path that names a file, not a directory.
bool ParseFilePath(const std::string& s, std::string& out) {
  if (s.empty() || s[0] != '/' || s.back() == '/') return false;
  out = s;
  return true;
}

// Signals whose default action ends a process; the others would leave the
// stand-in engine running or stopped.
bool EndsProcess(int64_t signal) {
  // Linux numbers as on x86 and ARM. Left out are SIGCHLD (17), SIGCONT (18), the stop signals 19
  // to 22, SIGURG (23) and SIGWINCH (28).
  static const int kFatal[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 24, 25, 26, 27, 29, 30, 31};
  for (int s : kFatal) {
    if (s == signal) return true;
  }
  return false;
}

// A kit name becomes a directory and an archive name in the package, which the
// program finds by "elxflashStandalone*": no "/", nothing the shell expands.
bool IsKitName(const std::string& name) {
  static const char kPrefix[] = "elxflashStandalone";
  // sizeof counts the closing NUL of kPrefix, hence - 1; a name shorter than the prefix compares
  // unequal.
  if (name.compare(0, sizeof kPrefix - 1, kPrefix) != 0 || name.size() > 100) return false;
  for (char c : name) {
    bool ok = c == '_' || c == '-' || c == '.' || (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') ||
              (c >= 'a' && c <= 'z');
    if (!ok) return false;
  }
  return true;
}

std::string Basename(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A word a key takes, and what it stores.
template <class T>
struct Word {
  const char* text;
  T value;
};

// Choice takes these tables by reference as template arguments, which needs objects with static
// storage.
const Word<bool> kYesNo[] = {{"yes", true}, {"no", false}};
const Word<ReleaseFile> kReleaseFiles[] = {
    {"redhat", ReleaseFile::kRedHat}, {"suse", ReleaseFile::kSuse}, {"none", ReleaseFile::kNone}};
const Word<PackageKind> kPackages[] = {
    {"brocade", PackageKind::kBrocade}, {"qlogic", PackageKind::kQLogic}, {"emulex", PackageKind::kEmulex}};
const Word<bool> kSignalTargets[] = {{"engine", false}, {"shell", true}};  // true: the shell
const Word<Registration> kRegistrations[] = {{"ok", Registration::kOk},
                                             {"fail", Registration::kFail},
                                             {"version0", Registration::kVersion0},
                                             {"loadfail", Registration::kLoadFail}};
const Word<bool> kLoads[] = {{"ok", false}, {"fail", true}};               // true: the load fails
const Word<bool> kNameBuffers[] = {{"terminated", false}, {"full", true}};  // true: no NUL

// "a, b or c".
template <class T, size_t N>
std::string WordList(const Word<T> (&words)[N]) {
  std::string list;
  // " or " goes before the last word and a comma before the others: kReleaseFiles gives "redhat,
  // suse or none".
  for (size_t i = 0; i < N; ++i) list += std::string(i == 0 ? "" : i + 1 == N ? " or " : ", ") + words[i].text;
  return list;
}

// The struct a field belongs to, and the field's type.
template <class Field>
struct FieldOf;
// Takes a pointer to member apart: for &LibrarySection::file, owner is LibrarySection and type is
// the type of file. With both, Into finds the object and the reference type, so a table entry has
// to name only the field.
template <class Owner, class Type>
struct FieldOf<Type Owner::*> {
  using owner = Owner;
  using type = Type;
};

// Selects the key table FindKey searches. It does not go back to kTop after the first section
// header, so the top keys must come first in the text.
enum class Section { kTop, kLibrary, kVendor, kAdapter };

// Header appends an element to a vector in m_out and switches m_section, so the keys that follow
// fill the last element of that vector. The Scenario is held by reference and must outlive the
// parser. Parse resets the Scenario but not the parser's own members, so a Parser serves for one
// text.
class Parser {
 public:
  explicit Parser(Scenario& out) : m_out(out) {}

  bool Parse(const std::string& text, std::string& error) {
    // Without this a Scenario used before would keep its earlier adapters and libraries.
    m_out = Scenario();
    size_t pos = 0;
    int lineNo = 0;
    while (pos < text.size()) {
      size_t nl = text.find('\n', pos);
      if (nl == std::string::npos) nl = text.size();
      std::string line = text.substr(pos, nl - pos);
      pos = nl + 1;
      ++lineNo;
      // Text with CRLF line ends leaves a '\r' here.
      if (!line.empty() && line.back() == '\r') line.pop_back();
      std::string problem;
      m_lineNo = lineNo;
      if (!Line(line, problem)) {
        error = "line " + std::to_string(lineNo) + ": " + problem;
        return false;
      }
    }
    return Finish(error);
  }

 private:
  // A key of a section: its name and how its value is read.
  struct Key {
    const char* name;
    // Stores the value in the current section; false, with `problem` set,
    // when the value is not one the key takes.
    bool (Parser::*read)(const Key& key, const std::string& value, std::string& problem);
    const char* takes = nullptr;  // what a value is, for "NAME is TAKES"; null where `read` says it
    bool repeats = false;         // may stand more than once in its section
  };
  static const Key kTopKeys[];
  static const Key kLibraryKeys[];
  static const Key kVendorKeys[];
  static const Key kAdapterKeys[];

  // The key of the current section by that name, or null.
  const Key* FindKey(const std::string& name) const;

  bool Line(const std::string& raw, std::string& problem) {
    std::string line = Trim(raw);
    if (line.empty() || line[0] == '#') return true;
    if (line[0] == '[') return Header(line, problem);
    size_t eq = line.find('=');
    if (eq == std::string::npos) {
      problem = "expected \"key = value\" or a [section]";
      return false;
    }
    std::string name = Trim(line.substr(0, eq));
    std::string value;
    // Read before the key is looked up, so on a line where both are wrong the value's problem is
    // the one reported.
    if (!ParseValue(line.substr(eq + 1), value, problem)) return false;
    const Key* key = FindKey(name);
    if (key == nullptr) {
      problem = "unknown key \"" + name + "\" here";
      return false;
    }
    // Header empties m_keys, so a key may stand once in each [adapter]; repeating keys are not
    // recorded at all.
    if (!key->repeats) {
      for (const std::string& seen : m_keys) {
        if (seen == name) {
          problem = "\"" + name + "\" given twice in one section";
          return false;
        }
      }
      m_keys.push_back(name);
    }
    return (this->*key->read)(*key, value, problem);
  }

  bool Header(const std::string& line, std::string& problem) {
    size_t close = line.find(']');
    std::string rest = close == std::string::npos ? "" : Trim(line.substr(close + 1));
    // Only a comment may follow the bracket, as in "[adapter] # first".
    if (close == std::string::npos || (!rest.empty() && rest[0] != '#')) {
      problem = "malformed section header";
      return false;
    }
    std::string title = Trim(line.substr(1, close - 1));
    m_keys.clear();
    if (title == "adapter") {
      m_section = Section::kAdapter;
      m_out.adapters.emplace_back();
      // The package is settled by now, because top keys cannot follow a section header. The
      // defaults go in before the section's own keys are read, which then overwrite them.
      Defaults(m_out.adapters.back(), m_out.adapters.size() - 1, m_out.package);
      // Grows together with m_out.adapters, since Finish reads both by the same index; the entry
      // stays empty when the section has no library key.
      m_adapterLibraries.emplace_back();
      return true;
    }
    if (title == "vendor-library") {
      m_section = Section::kVendor;
      m_out.vendors.emplace_back();
      return true;
    }
    // The eight characters include the blank or TAB after the word, so a plain [library] ends up
    // as an unknown section.
    if (title.compare(0, 8, "library ") == 0 || title.compare(0, 8, "library\t") == 0) {
      std::string name = Trim(title.substr(8));
      if (name.empty() || name.find('\t') != std::string::npos) {
        problem = "a library needs a name without TABs: [library NAME]";
        return false;
      }
      for (const LibrarySection& lib : m_out.libraries) {
        if (lib.name == name) {
          problem = "library \"" + name + "\" defined twice";
          return false;
        }
      }
      m_section = Section::kLibrary;
      m_out.libraries.emplace_back();
      m_out.libraries.back().name = name;
      return true;
    }
    problem = "unknown section [" + title + "]";
    return false;
  }

  // What the keys of the current section store into.
  template <class Owner>
  Owner& Current() {
    // The branches return different types, so the ones not taken must be dropped at compile time.
    // back() relies on Header having added an element before it selects that section's table.
    if constexpr (std::is_same_v<Owner, Scenario>) {
      return m_out;
    } else if constexpr (std::is_same_v<Owner, LibrarySection>) {
      return m_out.libraries.back();
    } else if constexpr (std::is_same_v<Owner, VendorSection>) {
      return m_out.vendors.back();
    } else {
      static_assert(std::is_same_v<Owner, Adapter>);
      return m_out.adapters.back();
    }
  }

  template <auto Field>
  typename FieldOf<decltype(Field)>::type& Into() {
    // Into<&Adapter::serial>() is m_out.adapters.back().serial, for example.
    return Current<typename FieldOf<decltype(Field)>::owner>().*Field;
  }

  static bool Refuse(const Key& key, std::string& problem) {
    // The key's table entry must set takes: appending a null pointer to a string is undefined
    // behaviour.
    problem = std::string(key.name) + " is " + key.takes;
    return false;
  }

  // The readers of the tables: each stores one key's value.

  template <auto Field>
  bool Text(const Key&, const std::string& value, std::string&) {
    Into<Field>() = value;
    return true;
  }

  template <auto Field, const auto& Words>
  bool Choice(const Key& key, const std::string& value, std::string& problem) {
    for (const auto& word : Words) {
      if (value == word.text) {
        Into<Field>() = word.value;
        return true;
      }
    }
    // Built from the same table the value was compared with, so a word added there appears in the
    // message too.
    problem = std::string(key.name) + " is " + WordList(Words);
    return false;
  }

  // Decimal, octal (0...) or hex (0x...), with an optional sign.
  template <auto Field, int64_t Min, int64_t Max>
  bool Signed(const Key& key, const std::string& value, std::string& problem) {
    int64_t v = 0;
    if (!ParseSigned(value, Min, Max, v)) return Refuse(key, problem);
    // The range was checked before this cast, so Min and Max have to fit the field's type.
    Into<Field>() = static_cast<typename FieldOf<decltype(Field)>::type>(v);
    return true;
  }

  // In `Base` (0: decimal, octal or hex as written), no sign.
  template <auto Field, int Base, uint64_t Min, uint64_t Max>
  bool Unsigned(const Key& key, const std::string& value, std::string& problem) {
    uint64_t v = 0;
    if (!ParseUnsigned(value, Base, Max, v) || v < Min) return Refuse(key, problem);
    Into<Field>() = static_cast<typename FieldOf<decltype(Field)>::type>(v);
    return true;
  }

  // A value in a format of its own, which `Parse` checks and stores.
  template <auto Field, auto Parse>
  bool Formatted(const Key& key, const std::string& value, std::string& problem) {
    // Parse is the template parameter here, not the member function of that name. It writes into
    // the field directly, so a refused value may leave the field partly changed.
    if (!Parse(value, Into<Field>())) return Refuse(key, problem);
    return true;
  }

  template <auto First, auto Second>
  bool IdPair(const Key& key, const std::string& value, std::string& problem) {
    if (!ParseIdPair(value, Into<First>(), Into<Second>())) return Refuse(key, problem);
    return true;
  }

  template <class Owner>
  bool AdapterCount(const Key& key, const std::string& value, std::string& problem) {
    Owner& section = Current<Owner>();
    if (value == "auto") {
      section.autoCount = true;
      return true;
    }
    // The range joins those of signed and unsigned 32-bit numbers, so both -1 and 4294967295 pass;
    // adapterCount is an int64_t to hold either.
    if (!ParseSigned(value, INT32_MIN, UINT32_MAX, section.adapterCount)) return Refuse(key, problem);
    section.autoCount = false;
    return true;
  }

  template <class Owner>
  bool Missing(const Key&, const std::string& value, std::string& problem) {
    for (const std::string& item : SplitList(value)) {
      bool known = false;
      for (const char* symbol : kExportedSymbols) known = known || item == symbol;
      // Refusing a misspelt name here gives the message a line number; HideSymbols could only say
      // that the file does not export it.
      if (!known) {
        problem = "missing takes entry points the library exports: ";
        for (size_t i = 0; i < std::size(kExportedSymbols); ++i) {
          problem += std::string(i == 0 ? "" : ", ") + kExportedSymbols[i];
        }
        return false;
      }
      Current<Owner>().missing.push_back(item);
    }
    return true;
  }

  bool EngineSignal(const Key& key, const std::string& value, std::string& problem) {
    int64_t v = 0;
    if (!ParseSigned(value, 1, 31, v) || !EndsProcess(v)) return Refuse(key, problem);
    m_out.engineSignal = static_cast<int>(v);
    return true;
  }

  bool Kit(const Key& key, const std::string& value, std::string& problem) {
    // Noted before the value is looked at, even for "none", because Finish refuses the key itself
    // when the package is not Emulex.
    m_kitLine = m_lineNo;
    if (value == "none") {
      m_out.kit.clear();
    } else if (IsKitName(value)) {
      m_out.kit = value;
    } else {
      return Refuse(key, problem);
    }
    return true;
  }

  bool QueryLine(const Key&, const std::string& value, std::string&) {
    // Keeps the first line only, for the message in Finish; 0 means none yet, as lines count from
    // 1.
    if (m_queryLine == 0) m_queryLine = m_lineNo;
    m_out.queryLines.push_back(value);
    return true;
  }

  // Resolved by Finish, once every library is known.
  bool AdapterLibrary(const Key&, const std::string& value, std::string&) {
    m_adapterLibraries.back() = value;
    return true;
  }

  bool Failures(const Key&, const std::string& value, std::string& problem) {
    static const struct {
      const char* word;
      uint32_t flag;
    } kWords[] = {{"name", kFailName},
                  {"open", kFailOpen},
                  {"attributes", kFailAttributes},
                  {"vendor-name", kFailVendorName},
                  {"vendor-open", kFailVendorOpen},
                  {"vendor-attributes", kFailVendorAttributes}};
    Adapter& a = m_out.adapters.back();
    for (const std::string& item : SplitList(value)) {
      bool known = false;
      for (const auto& w : kWords) {
        if (item == w.word) {
          a.fail |= w.flag;
          known = true;
        }
      }
      uint64_t port = 0;
      // "port3" puts 3 in failedPorts, and "stats0" below puts 0 in failedStatistics. A bare
      // "port" is refused, since ParseUnsigned takes no empty text.
      if (!known && item.compare(0, 4, "port") == 0 && ParseUnsigned(item.substr(4), 10, UINT32_MAX, port)) {
        a.failedPorts.push_back(static_cast<uint32_t>(port));
        known = true;
      }
      if (!known && item.compare(0, 5, "stats") == 0 && ParseUnsigned(item.substr(5), 10, UINT32_MAX, port)) {
        a.failedStatistics.push_back(static_cast<uint32_t>(port));
        known = true;
      }
      if (!known) {
        problem = "unknown failure \"" + item +
                  "\" (name, open, attributes, portN, statsN, vendor-name, vendor-open, vendor-attributes)";
        return false;
      }
    }
    return true;
  }

  bool UnavailableCounters(const Key&, const std::string& value, std::string& problem) {
    Adapter& a = m_out.adapters.back();
    for (const std::string& item : SplitList(value)) {
      int found = -1;
      for (int i = 0; i < 15; ++i) {
        // Case is ignored: "txframes" gives index 1.
        if (strcasecmp(item.c_str(), kCounterNames[i]) == 0) found = i;
      }
      if (found < 0) {
        problem = "unknown statistics counter \"" + item + "\"";
        return false;
      }
      a.unavailableCounters.push_back(found);
    }
    return true;
  }

  // Resolves adapter libraries, fills defaults and checks what spans sections.
  bool Finish(std::string& error) {
    if (m_out.package != PackageKind::kEmulex && (m_kitLine != 0 || m_queryLine != 0)) {
      int line = m_kitLine != 0 && (m_queryLine == 0 || m_kitLine < m_queryLine) ? m_kitLine : m_queryLine;
      error = "line " + std::to_string(line) + ": kit and query-line belong to package = emulex";
      return false;
    }
    for (size_t i = 0; i < m_out.libraries.size(); ++i) {
      const LibrarySection& lib = m_out.libraries[i];
      if (lib.file.empty()) {
        error = "library \"" + lib.name + "\" has no file";
        return false;
      }
      // Compares with earlier libraries only, so each pair is met once. Directories do not count:
      // /a/libx.so and /b/libx.so clash.
      for (size_t j = 0; j < i; ++j) {
        if (Basename(m_out.libraries[j].file) == Basename(lib.file)) {
          error = "libraries \"" + m_out.libraries[j].name + "\" and \"" + lib.name +
                  "\" share the file name " + Basename(lib.file) + ", by which the library knows itself";
          return false;
        }
      }
    }
    for (const VendorSection& vendor : m_out.vendors) {
      if (vendor.file.empty()) {
        error = "a [vendor-library] has no file";
        return false;
      }
    }
    for (size_t i = 0; i < m_out.adapters.size(); ++i) {
      Adapter& a = m_out.adapters[i];
      std::string label = "adapter " + std::to_string(i + 1);
      const std::string& wanted = m_adapterLibraries[i];
      // With a single library there is no choice to make, so the key may be left out.
      if (wanted.empty() && m_out.libraries.size() == 1) a.library = 0;
      for (size_t j = 0; j < m_out.libraries.size(); ++j) {
        // Header refuses empty and repeated library names, so an empty wanted matches nothing and
        // any other name at most one. Without a match library stays below 0, which the two checks
        // below rely on.
        if (m_out.libraries[j].name == wanted) a.library = static_cast<int>(j);
      }
      if (a.library < 0 && wanted.empty()) {
        error = label + ": say which library reports it (library = NAME)";
        return false;
      }
      if (a.library < 0) {
        error = label + ": no [library " + wanted + "] for it";
        return false;
      }
    }
    return true;
  }

  // What an adapter reports for the keys its section leaves out; see README.md.
  static void Defaults(Adapter& a, size_t index, PackageKind package) {
    char text[64];
    // Counted from 1, here and in the serial: the first adapter is fcsim-adapter-1 with serial
    // SIM000001.
    snprintf(text, sizeof text, "fcsim-adapter-%zu", index + 1);
    a.name = text;
    a.model = "FC-SIM";
    a.optionRom = "1.0.0.0";
    a.firmware = "1.0.0.0";
    a.driverVersion = "1.0.0.0";
    a.manufacturer = "Simulated";
    snprintf(text, sizeof text, "SIM%06zu", index + 1);
    a.serial = text;
    a.modelDescription = "Simulated Fibre Channel HBA";
    a.hardwareVersion = "Rev A";
    a.driverName = "fcsim";
    // The last two bytes hold index + 1, high byte first, which keeps the names apart: index 0
    // ends in 00:01, index 255 in 01:00.
    const uint8_t wwn[8] = {0x20, 0, 0, 0x11, 0x22, 0x33, static_cast<uint8_t>((index + 1) >> 8),
                            static_cast<uint8_t>(index + 1)};
    memcpy(a.nodeWwn, wwn, 8);
    a.vendorId = 0x1657;
    a.deviceId = 0x0013;
    a.subsystemVendorId = 0x1657;
    a.subsystemDeviceId = 0x0014;
    // Each adapter gets the next bus from 0x05 on. The mask keeps the number within 8 bits: index
    // 250 gives 0xff, index 251 starts again at 0x00.
    a.pci.bus = static_cast<uint32_t>((0x05 + index) & 0xff);
    a.ports = 2;
    // The package branches replace only what differs; serial, versions, bus and ports stay as set
    // above.
    if (package == PackageKind::kQLogic) {
      // As the QLogic library names its adapters: lower-case "qlogic", counted from 0.
      snprintf(text, sizeof text, "qlogic-qla2xxx-%zu", index);
      a.name = text;
      a.model = "QLE2562";
      a.manufacturer = "QLogic Corporation";
      a.driverName = "qla2xxx";
      // Only bytes 3 to 5 change, so the index stays at the end: the first adapter gets
      // 20:00:00:1b:32:00:00:01.
      a.nodeWwn[3] = 0x1b;
      a.nodeWwn[4] = 0x32;
      a.nodeWwn[5] = 0x00;
      a.vendorId = 0x1077;
      a.deviceId = 0x2532;
      a.subsystemVendorId = 0x1077;
      a.subsystemDeviceId = 0x015d;
    } else if (package == PackageKind::kEmulex) {
      snprintf(text, sizeof text, "Emulex-LPe12002-%zu", index);
      a.name = text;
      a.model = "LPe12002";
      a.manufacturer = "Emulex Corporation";
      a.driverName = "lpfc";
      a.nodeWwn[3] = 0x00;
      a.nodeWwn[4] = 0xc9;
      a.nodeWwn[5] = 0x00;
      a.vendorId = 0x10df;
      a.deviceId = 0xf100;
      a.subsystemVendorId = 0x10df;
      a.subsystemDeviceId = 0xf100;
    }
  }

  Scenario& m_out;
  Section m_section = Section::kTop;
  std::vector<std::string> m_keys;              // keys seen in the current section
  std::vector<std::string> m_adapterLibraries;  // "library =" of each adapter
  int m_lineNo = 0;                             // the line being read
  int m_kitLine = 0;                            // where "kit" and the first "query-line" stand
  int m_queryLine = 0;
};


// In each table an entry ties a key's name to a reader made for the field it fills. An entry whose
// reader calls Refuse must also say what the key takes. A new key of an existing kind needs only
// its field and an entry in the right table.
const Parser::Key Parser::kTopKeys[] = {
    {"release-file", &Parser::Choice<&Scenario::releaseFile, kReleaseFiles>},
    {"release", &Parser::Text<&Scenario::release>},
    {"package", &Parser::Choice<&Scenario::package, kPackages>},
    {"engine-exit", &Parser::Signed<&Scenario::engineExit, 0, 255>, "a number from 0 to 255"},
    {"engine-signal", &Parser::EngineSignal, "the number of a signal that ends a process (1-16, 24-27, 29-31)"},
    {"engine-signal-to", &Parser::Choice<&Scenario::signalToShell, kSignalTargets>},
    {"engine-sleep", &Parser::Signed<&Scenario::engineSleep, 0, 600>, "a number of seconds from 0 to 600"},
    {"engine-hold", &Parser::Choice<&Scenario::engineHold, kYesNo>},
    {"engine-writes", &Parser::Choice<&Scenario::engineWrites, kYesNo>},
    {"firmware-at-reset", &Parser::Choice<&Scenario::firmwareAtReset, kYesNo>},
    {"reference", &Parser::Text<&Scenario::reference>},
    {"kit", &Parser::Kit, "none or elxflashStandalone followed by letters, digits, \"_\", \"-\" or \".\""},
    // One entry per line of the kit's query output.
    {"query-line", &Parser::QueryLine, nullptr, true},
};

// Fields in this table must belong to LibrarySection: Current picks the object by the field's
// owner, not by m_section.
const Parser::Key Parser::kLibraryKeys[] = {
    {"file", &Parser::Formatted<&LibrarySection::file, ParseFilePath>, "an absolute path of a file"},
    {"register", &Parser::Choice<&LibrarySection::registration, kRegistrations>},
    {"adapter-count", &Parser::AdapterCount<LibrarySection>, "auto or a 32-bit number"},
    {"missing", &Parser::Missing<LibrarySection>},
    {"open-name-read", &Parser::Unsigned<&LibrarySection::openNameRead, 10, 1, 4096>,
     "a number of bytes from 1 to 4096"},
};

const Parser::Key Parser::kVendorKeys[] = {
    {"file", &Parser::Formatted<&VendorSection::file, ParseFilePath>, "an absolute path of a file"},
    {"load", &Parser::Choice<&VendorSection::loadFails, kLoads>},
    {"adapter-count", &Parser::AdapterCount<VendorSection>, "auto or a 32-bit number"},
    {"missing", &Parser::Missing<VendorSection>},
};

// Keys left out keep what Defaults stored when the section's header was read.
const Parser::Key Parser::kAdapterKeys[] = {
    {"library", &Parser::AdapterLibrary},
    {"name", &Parser::Text<&Adapter::name>},
    {"model", &Parser::Text<&Adapter::model>},
    {"option-rom", &Parser::Text<&Adapter::optionRom>},
    {"firmware", &Parser::Text<&Adapter::firmware>},
    {"driver-version", &Parser::Text<&Adapter::driverVersion>},
    {"manufacturer", &Parser::Text<&Adapter::manufacturer>},
    {"serial", &Parser::Text<&Adapter::serial>},
    {"model-description", &Parser::Text<&Adapter::modelDescription>},
    {"hardware-version", &Parser::Text<&Adapter::hardwareVersion>},
    {"node-symbolic-name", &Parser::Text<&Adapter::nodeSymbolicName>},
    {"driver-name", &Parser::Text<&Adapter::driverName>},
    {"node-wwn", &Parser::Formatted<&Adapter::nodeWwn, ParseWwn>, "8 hex bytes joined by \":\""},
    {"pci", &Parser::Formatted<&Adapter::pci, ParsePci>, "dddd:bb:dd.f in hex"},
    {"bridge", &Parser::Formatted<&Adapter::bridges, ParseBridges>, "dddd:bb:dd.f in hex, or several joined by \"/\""},
    {"ids", &Parser::IdPair<&Adapter::vendorId, &Adapter::deviceId>, "vvvv:dddd in hex"},
    {"subsystem", &Parser::IdPair<&Adapter::subsystemVendorId, &Adapter::subsystemDeviceId>, "vvvv:dddd in hex"},
    {"vendor-specific-id", &Parser::Unsigned<&Adapter::vendorSpecificId, 0, 0, UINT32_MAX>,
     "an unsigned 32-bit number"},
    {"ports", &Parser::Unsigned<&Adapter::ports, 0, 0, UINT32_MAX>, "an unsigned 32-bit number"},
    {"readable-ports", &Parser::Unsigned<&Adapter::readablePorts, 0, 0, UINT32_MAX>, "an unsigned 32-bit number"},
    {"name-buffer", &Parser::Choice<&Adapter::unterminatedName, kNameBuffers>},
    {"fail", &Parser::Failures},
    {"stats-unavailable", &Parser::UnavailableCounters},
};

const Parser::Key* Parser::FindKey(const std::string& name) const {
  // Taking the table by reference keeps its length for the loop. The class declares the tables
  // without a length, so this function has to come after their definitions.
  auto find = [&name](const auto& keys) -> const Key* {
    for (const Key& key : keys) {
      if (name == key.name) return &key;
    }
    return nullptr;
  };
  switch (m_section) {
    case Section::kTop: return find(kTopKeys);
    case Section::kLibrary: return find(kLibraryKeys);
    case Section::kVendor: return find(kVendorKeys);
    case Section::kAdapter: return find(kAdapterKeys);
  }
  return nullptr;
}

}  // namespace

// Messages about a single line start with "line N: "; those from Finish, apart from a misplaced
// kit or query-line, carry no line number.
bool ParseScenario(const std::string& text, Scenario& out, std::string& error) {
  Parser parser(out);
  return parser.Parse(text, error);
}

bool ReadWholeFile(const std::string& path, std::string& text) {
  text.clear();
  FILE* f = fopen(path.c_str(), "rb");
  if (f == nullptr) return false;
  char buffer[4096];
  size_t n = 0;
  while ((n = fread(buffer, 1, sizeof buffer, f)) > 0) text.append(buffer, n);
  // fread returns 0 at the end of the file and on an error alike; ferror tells them apart. After
  // an error text holds what was read so far.
  bool ok = ferror(f) == 0;
  fclose(f);
  return ok;
}

std::string FormatPci(const PciAddress& address) {
  char text[32];
  // The form ParsePci reads, padded with zeros: domain 0, bus 5, device 0, function 1 gives
  // "0000:05:00.1".
  snprintf(text, sizeof text, "%04x:%02x:%02x.%x", address.domain, address.bus, address.device, address.function);
  return text;
}

bool IsHbaConfSafePath(const std::string& path) {
  for (char c : path) {
    // The range from '.' to '9' takes in '/' as well, which lies between them in ASCII. A blank, a
    // TAB and '-' are refused, while an empty path passes.
    bool ok = c == '_' || (c >= '.' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    if (!ok) return false;
  }
  return true;
}

}  // namespace fcsim

