// SPDX-License-Identifier: Apache-2.0
// Our front for the HBA API libraries listed in /etc/hba.conf: the process-wide
// library table, the adapter-name list of every loaded library, and the
// standard calls routed to the owning library through combined handles.
//
// Both tables live in static storage and are unguarded (one thread). A loaded
// library stays loaded until FreeHbaLibraries, which only the vendor-library
// route and an adapter record's destructor call; nothing frees them at exit,
// because adapter records keep using them for the whole run.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fcaccess/hba_api.h"

constexpr int kHbaLibraryRows = 32;
constexpr int kHbaAdapterNameRows = 64;
constexpr std::size_t kHbaLibraryNameSize = 64;
constexpr std::size_t kHbaLibraryPathSize = 256;
constexpr std::size_t kHbaAdapterNameSize = 64;
// What a library's OpenAdapter gets: the name in a zeroed buffer this long, as
// some libraries read a fixed 256 bytes of it.
constexpr std::size_t kHbaOpenNameSize = 256;

enum HbaLibraryStatus : int32_t {
  kHbaLibraryNeverLoaded = 0,
  kHbaLibraryLoaded = 1,
  kHbaLibraryNotLoaded = 2,  // a load step failed, or the library was freed
};

struct HbaLibraryEntry {
  char Name[kHbaLibraryNameSize];  // the text before the separator, cut to fit
  char Path[kHbaLibraryPathSize];  // the filtered library path
  void* Handle;                    // dynamic-loader handle, or null
  HBA_ENTRYPOINTS EntryPoints;     // as the library registered them
  int32_t Status;                  // HbaLibraryStatus
};

struct HbaLibraryTable {
  HbaLibraryEntry Rows[kHbaLibraryRows];
};

struct HbaAdapterNameRow {
  char Name[kHbaAdapterNameSize];  // as the library reported it, cut to fit
  int32_t LibraryIndex;
};

// Row number = adapter index everywhere else.
struct HbaAdapterNameList {
  HbaAdapterNameRow Rows[kHbaAdapterNameRows];
  HBA_UINT32 Count;
};

const HbaLibraryTable& HbaLibraries();
const HbaAdapterNameList& HbaAdapterNames();

enum { kHbaConfRead = 0, kHbaConfUnreadable = 1 };

// One library line of /etc/hba.conf as LoadHbaLibraries takes it.
struct HbaConfLine {
  int row;           // the table row it takes: 0, 1, ... in line order
  std::string name;  // the text before the separator, cut to 63 characters
  std::string path;  // the filtered library path, at most 255 characters
  // The path as the line wrote it, when the filter cut it short (at a "-", a
  // blank, a CR...); "" when the path was taken whole.
  std::string uncut;
};

// The rows that /etc/hba.conf text gives, in order, without loading anything.
// Lines past the 32nd accepted one, and lines whose path does not fit 255
// characters, are skipped; a line is read as a 512-byte buffer holds it (the
// rest of a longer line is dropped).
std::vector<HbaConfLine> ParseHbaConf(std::string_view text);

// Reads /etc/hba.conf as ParseHbaConf does and loads, registers and readies
// each library it names in its row (a library that fails keeps its row). A
// library that cannot be opened at a path the filter cut short is named on
// standard error with the path as written, once per process.
// kHbaConfUnreadable when the file cannot be opened or is not a regular file
// (no row touched), with the reason in `problem` ("" when read). Only its
// first kMaxTextFileBytes bytes are read.
int LoadHbaLibraries(std::string* problem = nullptr);

// One line on why discovery found no adapter, for standard error: that
// /etc/hba.conf could not be read and why (`confProblem`, as LoadHbaLibraries
// gave it), or which of its libraries loaded and how many adapters they listed.
std::string HbaDiscoverySummary(const std::string& confProblem);

// Frees and closes every loaded library (status becomes 2). Always 0. The name
// list is kept.
int FreeHbaLibraries();

// Rebuilds the name list from the loaded libraries, in row order; returns its
// row count. Lists at most 64 names and asks a library for its first 64
// adapters at most; a negative adapter count counts as 0; an index whose name
// the library fails to give is left out (it could not be opened by name).
HBA_UINT32 ListHbaAdapters();

// Copies the path of the library that owns name-list row `row` and returns that
// library's handle. An out-of-range row gives "" and null.
void* GetHbaLibraryPath(HBA_UINT32 row, char (&path)[kHbaLibraryPathSize]);

// Splits a combined handle (library index << 16 | library handle & 0xFFFF).
// HBA_STATUS_ERROR_INVALID_HANDLE when the index is 32 or more,
// HBA_STATUS_ERROR when that library is not loaded, else HBA_STATUS_OK.
[[nodiscard]] HBA_STATUS SplitHbaHandle(HBA_HANDLE combined, HBA_UINT32& libraryIndex,
                                        HBA_HANDLE& libraryHandle);

// Returns every row of both tables (and the cut paths explained) to their state
// at process start, freeing the loaded libraries first. For tests only: the
// program never resets the tables.
void ResetHbaLibraryTableForTest();

// The standard calls. HBA_GetAdapterName reads the name list only (`name`
// needs kHbaAdapterNameSize bytes) and returns HBA_STATUS_ERROR_ILLEGAL_INDEX
// past its end. HBA_OpenAdapter returns a combined handle, or 0. The others
// take a combined handle; a split failure is returned unchanged, and an entry
// point the library did not supply returns HBA_STATUS_ERROR_NOT_SUPPORTED.
HBA_STATUS HBA_GetAdapterName(HBA_UINT32 index, char* name);
HBA_HANDLE HBA_OpenAdapter(const char* name);
void HBA_CloseAdapter(HBA_HANDLE handle);
HBA_STATUS HBA_GetAdapterAttributes(HBA_HANDLE handle, HBA_ADAPTERATTRIBUTES* attributes);
HBA_STATUS HBA_GetAdapterPortAttributes(HBA_HANDLE handle, HBA_UINT32 portIndex, HBA_PORTATTRIBUTES* attributes);
HBA_STATUS HBA_GetPortStatistics(HBA_HANDLE handle, HBA_UINT32 portIndex, HBA_PORTSTATISTICS* statistics);
HBA_STATUS HBA_GetDiscoveredPortAttributes(HBA_HANDLE handle, HBA_UINT32 portIndex, HBA_UINT32 discoveredPortIndex,
                                           HBA_PORTATTRIBUTES* attributes);
HBA_STATUS HBA_GetPortAttributesByWWN(HBA_HANDLE handle, HBA_WWN portWwn, HBA_PORTATTRIBUTES* attributes);
HBA_STATUS HBA_SendCTPassThru(HBA_HANDLE handle, void* request, HBA_UINT32 requestSize, void* response,
                              HBA_UINT32 responseSize);
void HBA_RefreshInformation(HBA_HANDLE handle);
void HBA_ResetStatistics(HBA_HANDLE handle, HBA_UINT32 portIndex);
HBA_STATUS HBA_GetFcpTargetMapping(HBA_HANDLE handle, HBA_FCPTARGETMAPPING* mapping);
HBA_STATUS HBA_GetFcpPersistentBinding(HBA_HANDLE handle, HBA_FCPBINDING* binding);
HBA_STATUS HBA_GetEventBuffer(HBA_HANDLE handle, HBA_EVENTINFO* events, HBA_UINT32* eventCount);
HBA_STATUS HBA_SetRNIDMgmtInfo(HBA_HANDLE handle, HBA_MGMTINFO* info);
HBA_STATUS HBA_GetRNIDMgmtInfo(HBA_HANDLE handle, HBA_MGMTINFO* info);
HBA_STATUS HBA_SendRNID(HBA_HANDLE handle, HBA_WWN wwn, HBA_WWNTYPE wwnType, void* response,
                        HBA_UINT32* responseSize);
HBA_STATUS HBA_SendScsiInquiry(HBA_HANDLE handle, HBA_WWN portWwn, HBA_UINT64 fcLun, HBA_UINT8 evpd,
                               HBA_UINT32 pageCode, void* response, HBA_UINT32 responseSize, void* sense,
                               HBA_UINT32 senseSize);
HBA_STATUS HBA_SendReportLUNs(HBA_HANDLE handle, HBA_WWN portWwn, void* response, HBA_UINT32 responseSize,
                              void* sense, HBA_UINT32 senseSize);
HBA_STATUS HBA_SendReadCapacity(HBA_HANDLE handle, HBA_WWN portWwn, HBA_UINT64 fcLun, void* response,
                                HBA_UINT32 responseSize, void* sense, HBA_UINT32 senseSize);
