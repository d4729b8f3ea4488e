// SPDX-License-Identifier: Apache-2.0
#include "fcaccess/hba_library_table.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "fcaccess/dynamic_library.h"
#include "host/console.h"
#include "host/file_checks.h"
#include "host/trusted_path.h"
#include "host/system_env.h"

namespace {

HbaLibraryTable g_libraries;
HbaAdapterNameList g_adapterNames;

constexpr std::size_t kLineBufferSize = 512;

struct FileCloser {
  void operator()(FILE* file) const { std::fclose(file); }
};

// Reads the next line as a 512-byte line buffer holds it: at most 511
// characters, the newline kept when it fits. The rest of a longer line is
// discarded, so its tail can never pass for a line of its own. False at end of
// input. `next` gives the next character, or EOF.
template <class NextChar>
bool ReadLine(NextChar& next, char (&line)[kLineBufferSize]) {
  std::size_t length = 0;
  int c = EOF;
  while (length + 1 < kLineBufferSize && (c = next()) != EOF) {
    line[length++] = static_cast<char>(c);
    if (c == '\n') break;
  }
  line[length] = '\0';
  if (length == 0) return false;
  if (length + 1 == kLineBufferSize && c != '\n') {
    while ((c = next()) != EOF && c != '\n') {
    }
  }
  return true;
}

bool IsPathCharacter(char c) {
  return c == '_' || (c >= '.' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// Splits an hba.conf line in place into its name and filtered path, and keeps
// the path as written in `uncut` when the filter cut it. False for comment,
// blank and malformed lines.
bool ParseLine(char* line, char** name, char** path, std::string* uncut) {
  if (line[0] == '#' || line[0] == '\n') return false;
  if (char* newline = std::strchr(line, '\n')) *newline = '\0';
  char* separator = std::strchr(line, '\t');
  if (separator == nullptr) separator = std::strchr(line, ' ');
  if (separator == nullptr) return false;
  *separator = '\0';
  char* start = separator + 1;
  while (IsBlank(*start)) ++start;
  if (line[0] == '\0' || start[0] == '\0') return false;
  char* end = start;
  while (IsPathCharacter(*end)) ++end;
  uncut->assign(*end != '\0' ? start : "");
  *end = '\0';
  *name = line;
  *path = start;
  return true;
}

// Copies `text` into a field, cut to fit, always NUL-terminated.
template <std::size_t N>
void CopyField(char (&field)[N], const char* text) {
  const std::size_t length = strnlen(text, N - 1);
  std::memcpy(field, text, length);
  field[length] = '\0';
}

// The rows that hba.conf text from `next` gives: one per accepted line, at most
// one per table row, with the name cut to fit its field.
template <class NextChar>
std::vector<HbaConfLine> ParseLines(NextChar next) {
  std::vector<HbaConfLine> rows;
  char line[kLineBufferSize];
  while (ReadLine(next, line)) {
    char* name = nullptr;
    char* path = nullptr;
    std::string uncut;
    if (!ParseLine(line, &name, &path, &uncut)) continue;
    if (rows.size() >= static_cast<std::size_t>(kHbaLibraryRows)) continue;
    if (std::strlen(path) >= kHbaLibraryPathSize) continue;
    char field[kHbaLibraryNameSize];
    CopyField(field, name);
    rows.push_back({static_cast<int>(rows.size()), field, path, uncut});
  }
  return rows;
}

// Opens, registers and readies the library of one row. Steps that find
// nothing to call leave the status as it was.
void LoadRow(HbaLibraryEntry& row) {
  row.Handle = OpenLibrary(row.Path);
  if (row.Handle == nullptr) return;
  HBARegisterLibraryFunc registerLibrary = nullptr;
  if (!LookUp(row.Handle, "HBA_RegisterLibrary", registerLibrary)) return;
  // A library fills only the entries it has; none may be left from the
  // library that held this row before.
  std::memset(&row.EntryPoints, 0, sizeof row.EntryPoints);
  if (registerLibrary(&row.EntryPoints) != HBA_STATUS_OK) {
    row.Status = kHbaLibraryNotLoaded;
    return;
  }
  const HBA_ENTRYPOINTS& entries = row.EntryPoints;
  if (entries.GetVersionHandler == nullptr) return;
  if (entries.GetVersionHandler() == 0) {
    row.Status = kHbaLibraryNotLoaded;
    return;
  }
  if (entries.LoadLibraryHandler == nullptr) return;
  row.Status = entries.LoadLibraryHandler() == HBA_STATUS_OK ? kHbaLibraryLoaded : kHbaLibraryNotLoaded;
}

// The paths of /etc/hba.conf whose cut was explained already: the table is
// loaded again around the vendor library's work and after a flash.
std::set<std::string> g_explainedCuts;

// A library path cut short by the filter names another file than the line
// did ("/usr/lib/libfcsim-2.so" opens "/usr/lib/libfcsim"): when that cannot
// be opened, standard error says so with the path as written, once.
void ExplainCutPath(const HbaConfLine& line, const std::string& conf) {
  if (line.uncut.empty() || !g_explainedCuts.insert(line.uncut).second) return;
  const std::string why = line.path.empty()                                                 ? "no path is left"
                          : line.path.find('/') != std::string::npos && NothingAt(line.path) ? "nothing is there"
                                                                                             : "it cannot be opened";
  ExplainOnStderr("the library " + line.path + " of " + conf + " is not loaded: " + why + " (its path is cut at '" +
                  line.uncut.substr(line.path.size(), 1) + "' from " + line.uncut +
                  ": a library path there ends at its first character other than a letter, a digit, '_', '.' "
                  "or '/')");
}

// The loaded library behind a combined handle, or null after setting `status`.
const HbaLibraryEntry* LibraryOf(HBA_HANDLE combined, HBA_HANDLE& libraryHandle, HBA_STATUS& status) {
  HBA_UINT32 index = 0;
  status = SplitHbaHandle(combined, index, libraryHandle);
  return status == HBA_STATUS_OK ? &g_libraries.Rows[index] : nullptr;
}

// Calls entry point `entry` of the library behind `combined` with its own
// handle and the remaining arguments unchanged.
template <class Fn, class... Args>
HBA_STATUS CallEntry(HBA_HANDLE combined, Fn HBA_ENTRYPOINTS::*entry, Args... args) {
  HBA_HANDLE libraryHandle = 0;
  HBA_STATUS status = HBA_STATUS_OK;
  const HbaLibraryEntry* library = LibraryOf(combined, libraryHandle, status);
  if (library == nullptr) return status;
  const Fn function = library->EntryPoints.*entry;
  if (function == nullptr) return HBA_STATUS_ERROR_NOT_SUPPORTED;
  return function(libraryHandle, args...);
}

// The same for the entry points that return nothing.
template <class Fn, class... Args>
void CallVoidEntry(HBA_HANDLE combined, Fn HBA_ENTRYPOINTS::*entry, Args... args) {
  HBA_HANDLE libraryHandle = 0;
  HBA_STATUS status = HBA_STATUS_OK;
  const HbaLibraryEntry* library = LibraryOf(combined, libraryHandle, status);
  if (library == nullptr) return;
  const Fn function = library->EntryPoints.*entry;
  if (function != nullptr) function(libraryHandle, args...);
}

}  // namespace

const HbaLibraryTable& HbaLibraries() { return g_libraries; }

const HbaAdapterNameList& HbaAdapterNames() { return g_adapterNames; }

std::vector<HbaConfLine> ParseHbaConf(std::string_view text) {
  std::size_t position = 0;
  return ParseLines([&text, &position]() -> int {
    return position < text.size() ? static_cast<unsigned char>(text[position++]) : EOF;
  });
}

int LoadHbaLibraries(std::string* problem) {
  std::string reason;
  const std::string path = HostPath("/etc/hba.conf");
  // It names the libraries root loads: only a regular file (a link to one is
  // fine) that it and every directory above it are root's alone, read from
  // the descriptor that was judged, and no further than any real hba.conf
  // reaches.
  const int fd = OpenJudgedForReading(WalkTrusted(path), &reason);
  std::unique_ptr<FILE, FileCloser> file(fd < 0 ? nullptr : fdopen(fd, "r"));
  if (fd >= 0 && !file) {
    reason = std::strerror(errno);
    close(fd);
  }
  if (problem != nullptr) *problem = file ? std::string() : reason;
  if (!file) return kHbaConfUnreadable;
  std::size_t left = kMaxTextFileBytes;
  const auto next = [&file, &left]() -> int {
    if (left == 0) return EOF;
    --left;
    return std::getc(file.get());
  };
  for (const HbaConfLine& line : ParseLines(next)) {
    HbaLibraryEntry& entry = g_libraries.Rows[line.row];
    CopyField(entry.Name, line.name.c_str());
    CopyField(entry.Path, line.path.c_str());
    LoadRow(entry);
    if (entry.Handle == nullptr) ExplainCutPath(line, path);
  }
  return kHbaConfRead;
}

std::string HbaDiscoverySummary(const std::string& confProblem) {
  const std::string conf = HostPath("/etc/hba.conf");
  if (!confProblem.empty()) return "no adapter found: " + conf + " cannot be read: " + confProblem;
  std::string loaded;
  for (const HbaLibraryEntry& row : g_libraries.Rows) {
    if (row.Status != kHbaLibraryLoaded) continue;
    loaded += (loaded.empty() ? "" : ", ") + std::string(row.Name) + " (" + row.Path + ")";
  }
  if (loaded.empty()) return "no adapter found: no library named in " + conf + " could be loaded";
  return "no adapter found: the libraries of " + conf + " that loaded, " + loaded + ", listed " +
         std::to_string(g_adapterNames.Count) + " adapters";
}

int FreeHbaLibraries() {
  for (HbaLibraryEntry& row : g_libraries.Rows) {
    if (row.Status != kHbaLibraryLoaded) continue;
    if (row.EntryPoints.FreeLibraryHandler != nullptr) row.EntryPoints.FreeLibraryHandler();
    if (row.Handle != nullptr) dlclose(row.Handle);
    row.Handle = nullptr;
    row.Status = kHbaLibraryNotLoaded;
  }
  return 0;
}

HBA_UINT32 ListHbaAdapters() {
  g_adapterNames.Count = 0;
  for (int i = 0; i < kHbaLibraryRows; ++i) {
    const HbaLibraryEntry& library = g_libraries.Rows[i];
    const HBA_ENTRYPOINTS& entries = library.EntryPoints;
    if (library.Status != kHbaLibraryLoaded || entries.GetNumberOfAdaptersHandler == nullptr ||
        entries.GetAdapterNameHandler == nullptr) {
      continue;
    }
    // A negative count lists nothing; no library can fill more than the list.
    int32_t count = static_cast<int32_t>(entries.GetNumberOfAdaptersHandler());
    if (count > kHbaAdapterNameRows) count = kHbaAdapterNameRows;
    for (int32_t j = 0; j < count && g_adapterNames.Count < kHbaAdapterNameRows; ++j) {
      char name[256] = {};
      if (entries.GetAdapterNameHandler(static_cast<HBA_UINT32>(j), name) != HBA_STATUS_OK) continue;
      name[sizeof name - 1] = '\0';
      HbaAdapterNameRow& row = g_adapterNames.Rows[g_adapterNames.Count++];
      CopyField(row.Name, name);
      row.LibraryIndex = i;
    }
  }
  return g_adapterNames.Count;
}

void* GetHbaLibraryPath(HBA_UINT32 row, char (&path)[kHbaLibraryPathSize]) {
  path[0] = '\0';
  if (row >= g_adapterNames.Count) return nullptr;
  const HbaLibraryEntry& library = g_libraries.Rows[g_adapterNames.Rows[row].LibraryIndex];
  std::memcpy(path, library.Path, sizeof path);
  return library.Handle;
}

HBA_STATUS SplitHbaHandle(HBA_HANDLE combined, HBA_UINT32& libraryIndex, HBA_HANDLE& libraryHandle) {
  const HBA_UINT32 index = combined >> 16;
  if (index >= static_cast<HBA_UINT32>(kHbaLibraryRows)) return HBA_STATUS_ERROR_INVALID_HANDLE;
  if (g_libraries.Rows[index].Status != kHbaLibraryLoaded) return HBA_STATUS_ERROR;
  libraryHandle = combined & 0xFFFF;
  libraryIndex = index;
  return HBA_STATUS_OK;
}

void ResetHbaLibraryTableForTest() {
  FreeHbaLibraries();
  std::memset(&g_libraries, 0, sizeof g_libraries);
  std::memset(&g_adapterNames, 0, sizeof g_adapterNames);
  g_explainedCuts.clear();
}

HBA_STATUS HBA_GetAdapterName(HBA_UINT32 index, char* name) {
  if (index >= g_adapterNames.Count) return HBA_STATUS_ERROR_ILLEGAL_INDEX;
  std::memcpy(name, g_adapterNames.Rows[index].Name, kHbaAdapterNameSize);
  return HBA_STATUS_OK;
}

HBA_HANDLE HBA_OpenAdapter(const char* name) {
  for (HBA_UINT32 r = 0; r < g_adapterNames.Count; ++r) {
    const HbaAdapterNameRow& row = g_adapterNames.Rows[r];
    if (std::strcmp(row.Name, name) != 0) continue;
    const HbaLibraryEntry& library = g_libraries.Rows[row.LibraryIndex];
    if (library.Status != kHbaLibraryLoaded || library.EntryPoints.OpenAdapterHandler == nullptr) return 0;
    // The library gets its own copy: it takes a writable name, and some read
    // a fixed 256 bytes of it.
    char copy[kHbaOpenNameSize] = {};
    static_assert(kHbaOpenNameSize >= kHbaAdapterNameSize, "the copy holds every listed name");
    std::memcpy(copy, row.Name, strnlen(row.Name, sizeof row.Name));
    const HBA_HANDLE handle = library.EntryPoints.OpenAdapterHandler(copy);
    if (handle == 0) return 0;
    return (static_cast<HBA_UINT32>(row.LibraryIndex) << 16) | (handle & 0xFFFF);
  }
  return 0;
}

void HBA_CloseAdapter(HBA_HANDLE handle) { CallVoidEntry(handle, &HBA_ENTRYPOINTS::CloseAdapterHandler); }

HBA_STATUS HBA_GetAdapterAttributes(HBA_HANDLE handle, HBA_ADAPTERATTRIBUTES* attributes) {
  return CallEntry(handle, &HBA_ENTRYPOINTS::GetAdapterAttributesHandler, attributes);
}

HBA_STATUS HBA_GetAdapterPortAttributes(HBA_HANDLE handle, HBA_UINT32 portIndex, HBA_PORTATTRIBUTES* attributes) {
  return CallEntry(handle, &HBA_ENTRYPOINTS::GetAdapterPortAttributesHandler, portIndex, attributes);
}

HBA_STATUS HBA_GetPortStatistics(HBA_HANDLE handle, HBA_UINT32 portIndex, HBA_PORTSTATISTICS* statistics) {
  return CallEntry(handle, &HBA_ENTRYPOINTS::GetPortStatisticsHandler, portIndex, statistics);
}

HBA_STATUS HBA_GetDiscoveredPortAttributes(HBA_HANDLE handle, HBA_UINT32 portIndex, HBA_UINT32 discoveredPortIndex,
                                           HBA_PORTATTRIBUTES* attributes) {
  return CallEntry(handle, &HBA_ENTRYPOINTS::GetDiscoveredPortAttributesHandler, portIndex, discoveredPortIndex,
                   attributes);
}

HBA_STATUS HBA_GetPortAttributesByWWN(HBA_HANDLE handle, HBA_WWN portWwn, HBA_PORTATTRIBUTES* attributes) {
  return CallEntry(handle, &HBA_ENTRYPOINTS::GetPortAttributesByWWNHandler, portWwn, attributes);
}

HBA_STATUS HBA_SendCTPassThru(HBA_HANDLE handle, void* request, HBA_UINT32 requestSize, void* response,
                              HBA_UINT32 responseSize) {
  return CallEntry(handle, &HBA_ENTRYPOINTS::SendCTPassThruHandler, request, requestSize, response, responseSize);
}

void HBA_RefreshInformation(HBA_HANDLE handle) {
  CallVoidEntry(handle, &HBA_ENTRYPOINTS::RefreshInformationHandler);
}

void HBA_ResetStatistics(HBA_HANDLE handle, HBA_UINT32 portIndex) {
  CallVoidEntry(handle, &HBA_ENTRYPOINTS::ResetStatisticsHandler, portIndex);
}

HBA_STATUS HBA_GetFcpTargetMapping(HBA_HANDLE handle, HBA_FCPTARGETMAPPING* mapping) {
  return CallEntry(handle, &HBA_ENTRYPOINTS::GetFcpTargetMappingHandler, mapping);
}

HBA_STATUS HBA_GetFcpPersistentBinding(HBA_HANDLE handle, HBA_FCPBINDING* binding) {
  return CallEntry(handle, &HBA_ENTRYPOINTS::GetFcpPersistentBindingHandler, binding);
}

HBA_STATUS HBA_GetEventBuffer(HBA_HANDLE handle, HBA_EVENTINFO* events, HBA_UINT32* eventCount) {
  return CallEntry(handle, &HBA_ENTRYPOINTS::GetEventBufferHandler, events, eventCount);
}

HBA_STATUS HBA_SetRNIDMgmtInfo(HBA_HANDLE handle, HBA_MGMTINFO* info) {
  return CallEntry(handle, &HBA_ENTRYPOINTS::SetRNIDMgmtInfoHandler, info);
}

HBA_STATUS HBA_GetRNIDMgmtInfo(HBA_HANDLE handle, HBA_MGMTINFO* info) {
  return CallEntry(handle, &HBA_ENTRYPOINTS::GetRNIDMgmtInfoHandler, info);
}

HBA_STATUS HBA_SendRNID(HBA_HANDLE handle, HBA_WWN wwn, HBA_WWNTYPE wwnType, void* response,
                        HBA_UINT32* responseSize) {
  return CallEntry(handle, &HBA_ENTRYPOINTS::SendRNIDHandler, wwn, wwnType, response, responseSize);
}

HBA_STATUS HBA_SendScsiInquiry(HBA_HANDLE handle, HBA_WWN portWwn, HBA_UINT64 fcLun, HBA_UINT8 evpd,
                               HBA_UINT32 pageCode, void* response, HBA_UINT32 responseSize, void* sense,
                               HBA_UINT32 senseSize) {
  return CallEntry(handle, &HBA_ENTRYPOINTS::ScsiInquiryHandler, portWwn, fcLun, evpd, pageCode, response,
                   responseSize, sense, senseSize);
}

HBA_STATUS HBA_SendReportLUNs(HBA_HANDLE handle, HBA_WWN portWwn, void* response, HBA_UINT32 responseSize,
                              void* sense, HBA_UINT32 senseSize) {
  return CallEntry(handle, &HBA_ENTRYPOINTS::ReportLUNsHandler, portWwn, response, responseSize, sense, senseSize);
}

HBA_STATUS HBA_SendReadCapacity(HBA_HANDLE handle, HBA_WWN portWwn, HBA_UINT64 fcLun, void* response,
                                HBA_UINT32 responseSize, void* sense, HBA_UINT32 senseSize) {
  return CallEntry(handle, &HBA_ENTRYPOINTS::ReadCapacityHandler, portWwn, fcLun, response, responseSize, sense,
                   senseSize);
}
