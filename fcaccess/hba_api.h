// SPDX-License-Identifier: Apache-2.0
// Our own declarations of the SNIA Common HBA API version 1 types that this
// system passes to and reads from the vendors' libraries, and of the vendor
// management library's ZVRFC_ entry points. Layouts follow the standard
// (checked below); structures that no caller of ours fills are left opaque.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

// The fixed widths matter because these types cross into separately built libraries: changing one
// would shift the structure offsets checked at the end and the arguments of the calls declared
// below, and the compiler cannot compare either with what a library was built with.
typedef uint8_t HBA_UINT8;
typedef uint16_t HBA_UINT16;
typedef uint32_t HBA_UINT32;
typedef int32_t HBA_INT32;
typedef uint64_t HBA_UINT64;
typedef int64_t HBA_INT64;
// A library's own handle and the front's combined handle share this type. The front puts the
// library's table row in the high 16 bits and the low 16 bits of the library's handle below, so
// row 2 with handle 5 becomes 0x00020005. A result of 0 from an open means failure.
typedef HBA_UINT32 HBA_HANDLE;
typedef HBA_UINT32 HBA_STATUS;
typedef HBA_UINT32 HBA_WWNTYPE;

// The front makes some of these itself: 3 for a combined handle whose row is 32 or more, 1 for a
// row that is not loaded, 2 for an entry the library left null, and 6 for a name index past the
// list. Other statuses come from the library unchanged, so a caller may also see values not listed
// here.
enum : HBA_STATUS {
  HBA_STATUS_OK = 0,
  HBA_STATUS_ERROR = 1,
  HBA_STATUS_ERROR_NOT_SUPPORTED = 2,
  HBA_STATUS_ERROR_INVALID_HANDLE = 3,
  HBA_STATUS_ERROR_ARG = 4,
  HBA_STATUS_ERROR_ILLEGAL_WWN = 5,
  HBA_STATUS_ERROR_ILLEGAL_INDEX = 6,
};

// A byte array has alignment 1, so it can sit at any offset. FabricName lies at 620 in
// HBA_PORTATTRIBUTES, where a 64-bit integer would normally be moved to 624 and break the layout.
typedef struct HBA_wwn {
  HBA_UINT8 wwn[8];
} HBA_WWN;

typedef struct HBA_fc4types {
  HBA_UINT8 bits[32];
} HBA_FC4TYPES;

// The fields pack without padding: 64 + 64 + 256 + 256 puts NodeWWN at 640, its 8 bytes and five
// 256-byte strings put VendorSpecificID at 1928, and two 4-byte integers put DriverName at 1936,
// for 2192 bytes in all.
typedef struct HBA_AdapterAttributes {
  char Manufacturer[64];
  char SerialNumber[64];
  char Model[256];
  char ModelDescription[256];
  HBA_WWN NodeWWN;
  char NodeSymbolicName[256];
  char HardwareVersion[256];
  char DriverVersion[256];
  char OptionROMVersion[256];
  char FirmwareVersion[256];
  HBA_UINT32 VendorSpecificID;
  HBA_UINT32 NumberOfPorts;
  char DriverName[256];
} HBA_ADAPTERATTRIBUTES;

// No padding here either: two names and four integers take 32 bytes, the two type maps bring
// PortSymbolicName to 96, and two strings and three integers bring FabricName to 620. The last
// integer ends the block at 632.
typedef struct HBA_PortAttributes {
  HBA_WWN NodeWWN;
  HBA_WWN PortWWN;
  HBA_UINT32 PortFcId;
  HBA_UINT32 PortType;
  HBA_UINT32 PortState;
  HBA_UINT32 PortSupportedClassofService;
  HBA_FC4TYPES PortSupportedFc4Types;
  HBA_FC4TYPES PortActiveFc4Types;
  char PortSymbolicName[256];
  char OSDeviceName[256];
  HBA_UINT32 PortSupportedSpeed;
  HBA_UINT32 PortSpeed;
  HBA_UINT32 PortMaxFrameSize;
  HBA_WWN FabricName;
  HBA_UINT32 NumberofDiscoveredPorts;
} HBA_PORTATTRIBUTES;

typedef struct HBA_PortStatistics {
  HBA_INT64 SecondsSinceLastReset;
  HBA_INT64 TxFrames;
  HBA_INT64 TxWords;
  HBA_INT64 RxFrames;
  HBA_INT64 RxWords;
  HBA_INT64 LIPCount;
  HBA_INT64 NOSCount;
  HBA_INT64 ErrorFrames;
  HBA_INT64 DumpedFrames;
  HBA_INT64 LinkFailureCount;
  HBA_INT64 LossOfSyncCount;
  HBA_INT64 LossOfSignalCount;
  HBA_INT64 PrimitiveSeqProtocolErrCount;
  HBA_INT64 InvalidTxWordCount;
  HBA_INT64 InvalidCRCCount;
} HBA_PORTSTATISTICS;

// Passed through unread by the front; only the libraries know their layout.
typedef struct HBA_FCPTargetMapping HBA_FCPTARGETMAPPING;
// Being incomplete types, these can only be handled through pointers; sizeof or a local variable
// of one does not compile.
typedef struct HBA_FCPBinding HBA_FCPBINDING;
typedef struct HBA_EventInfo HBA_EVENTINFO;
typedef struct HBA_MgmtInfo HBA_MGMTINFO;

// The front treats version 0 as a failed load and does not go on to the load handler.
typedef HBA_UINT32 (*HBAGetVersionFunc)(void);
// A row counts as loaded only when this returns HBA_STATUS_OK.
typedef HBA_STATUS (*HBALoadLibraryFunc)(void);
// The front calls this before it closes the library, while the code is still mapped, and ignores
// the result.
typedef HBA_STATUS (*HBAFreeLibraryFunc)(void);
// Unsigned here, but the front reads it as signed: 0xFFFFFFFF becomes -1 and lists no adapters.
typedef HBA_UINT32 (*HBAGetNumberOfAdaptersFunc)(void);
// No buffer size is passed, so the library cannot know the limit. The front supplies 256 zeroed
// bytes and sets the last one to NUL afterwards.
typedef HBA_STATUS (*HBAGetAdapterNameFunc)(HBA_UINT32 adapterIndex, char* adapterName);
typedef HBA_HANDLE (*HBAOpenAdapterFunc)(char* adapterName);
typedef void (*HBACloseAdapterFunc)(HBA_HANDLE handle);
typedef HBA_STATUS (*HBAGetAdapterAttributesFunc)(HBA_HANDLE handle, HBA_ADAPTERATTRIBUTES* attributes);
typedef HBA_STATUS (*HBAGetAdapterPortAttributesFunc)(HBA_HANDLE handle, HBA_UINT32 portIndex,
                                                      HBA_PORTATTRIBUTES* attributes);
typedef HBA_STATUS (*HBAGetPortStatisticsFunc)(HBA_HANDLE handle, HBA_UINT32 portIndex,
                                               HBA_PORTSTATISTICS* statistics);
typedef HBA_STATUS (*HBAGetDiscoveredPortAttributesFunc)(HBA_HANDLE handle, HBA_UINT32 portIndex,
                                                         HBA_UINT32 discoveredPortIndex,
                                                         HBA_PORTATTRIBUTES* attributes);
typedef HBA_STATUS (*HBAGetPortAttributesByWWNFunc)(HBA_HANDLE handle, HBA_WWN portWwn,
                                                    HBA_PORTATTRIBUTES* attributes);
// The response size goes by value here, while HBASendRNIDFunc takes a pointer to it.
typedef HBA_STATUS (*HBASendCTPassThruFunc)(HBA_HANDLE handle, void* request, HBA_UINT32 requestSize,
                                            void* response, HBA_UINT32 responseSize);
typedef void (*HBARefreshInformationFunc)(HBA_HANDLE handle);
typedef void (*HBAResetStatisticsFunc)(HBA_HANDLE handle, HBA_UINT32 portIndex);
typedef HBA_STATUS (*HBAGetFcpTargetMappingFunc)(HBA_HANDLE handle, HBA_FCPTARGETMAPPING* mapping);
typedef HBA_STATUS (*HBAGetFcpPersistentBindingFunc)(HBA_HANDLE handle, HBA_FCPBINDING* binding);
typedef HBA_STATUS (*HBAGetEventBufferFunc)(HBA_HANDLE handle, HBA_EVENTINFO* events, HBA_UINT32* eventCount);
typedef HBA_STATUS (*HBASetRNIDMgmtInfoFunc)(HBA_HANDLE handle, HBA_MGMTINFO* info);
typedef HBA_STATUS (*HBAGetRNIDMgmtInfoFunc)(HBA_HANDLE handle, HBA_MGMTINFO* info);
typedef HBA_STATUS (*HBASendRNIDFunc)(HBA_HANDLE handle, HBA_WWN wwn, HBA_WWNTYPE wwnType, void* response,
                                      HBA_UINT32* responseSize);
typedef HBA_STATUS (*HBASendScsiInquiryFunc)(HBA_HANDLE handle, HBA_WWN portWwn, HBA_UINT64 fcLun,
                                             HBA_UINT8 evpd, HBA_UINT32 pageCode, void* response,
                                             HBA_UINT32 responseSize, void* sense, HBA_UINT32 senseSize);
typedef HBA_STATUS (*HBASendReportLUNsFunc)(HBA_HANDLE handle, HBA_WWN portWwn, void* response,
                                            HBA_UINT32 responseSize, void* sense, HBA_UINT32 senseSize);
typedef HBA_STATUS (*HBASendReadCapacityFunc)(HBA_HANDLE handle, HBA_WWN portWwn, HBA_UINT64 fcLun,
                                              void* response, HBA_UINT32 responseSize, void* sense,
                                              HBA_UINT32 senseSize);

// The version 1 entry-point table, in the standard's order; a library fills it
// from HBA_RegisterLibrary. Any entry may be left null.
typedef struct HBA_EntryPoints {
  // A library fills this table by position, so moving an entry would make the front call the wrong
  // function. The front zeroes the table before registration, which is why an entry the library
  // does not supply reads as null.
  HBAGetVersionFunc GetVersionHandler;
  HBALoadLibraryFunc LoadLibraryHandler;
  HBAFreeLibraryFunc FreeLibraryHandler;
  HBAGetNumberOfAdaptersFunc GetNumberOfAdaptersHandler;
  HBAGetAdapterNameFunc GetAdapterNameHandler;
  HBAOpenAdapterFunc OpenAdapterHandler;
  HBACloseAdapterFunc CloseAdapterHandler;
  HBAGetAdapterAttributesFunc GetAdapterAttributesHandler;
  HBAGetAdapterPortAttributesFunc GetAdapterPortAttributesHandler;
  HBAGetPortStatisticsFunc GetPortStatisticsHandler;
  HBAGetDiscoveredPortAttributesFunc GetDiscoveredPortAttributesHandler;
  HBAGetPortAttributesByWWNFunc GetPortAttributesByWWNHandler;
  HBASendCTPassThruFunc SendCTPassThruHandler;
  HBARefreshInformationFunc RefreshInformationHandler;
  HBAResetStatisticsFunc ResetStatisticsHandler;
  HBAGetFcpTargetMappingFunc GetFcpTargetMappingHandler;
  HBAGetFcpPersistentBindingFunc GetFcpPersistentBindingHandler;
  HBAGetEventBufferFunc GetEventBufferHandler;
  HBASetRNIDMgmtInfoFunc SetRNIDMgmtInfoHandler;
  HBAGetRNIDMgmtInfoFunc GetRNIDMgmtInfoHandler;
  HBASendRNIDFunc SendRNIDHandler;
  HBASendScsiInquiryFunc ScsiInquiryHandler;
  HBASendReportLUNsFunc ReportLUNsHandler;
  HBASendReadCapacityFunc ReadCapacityHandler;
} HBA_ENTRYPOINTS;

// Exported by every HBA API library named in /etc/hba.conf; 0 means registered.
typedef HBA_STATUS (*HBARegisterLibraryFunc)(HBA_ENTRYPOINTS* entryPoints);

// The vendor management library's attribute block: the standard block followed
// by the adapter's PCI data. Callers supply sizeof (2200) bytes.
typedef struct ZVRFC_AdapterAttributes2 {
  HBA_ADAPTERATTRIBUTES Attributes;
  // For example, 0x12345678 means subsystem vendor 0x5678 and subsystem device 0x1234.
  HBA_UINT32 SubsystemId;  // low 16 bits: subsystem vendor id; high 16 bits: subsystem device id
  // The three single bytes end at 2199; alignment to 4 adds one trailing byte, giving 2200.
  HBA_UINT8 PciBus;
  HBA_UINT8 PciFunction;
  HBA_UINT8 PciDomain;
} ZVRFC_ADAPTERATTRIBUTES2;

typedef HBA_STATUS (*ZVRFC_LoadLibraryFunc)(void);
// Signed, unlike the count in HBAGetNumberOfAdaptersFunc.
typedef HBA_INT32 (*ZVRFC_GetNumberOfAdaptersFunc)(void);
typedef HBA_STATUS (*ZVRFC_GetAdapterNameFunc)(HBA_UINT32 index, char* name /* 1024 bytes */);
typedef HBA_HANDLE (*ZVRFC_OpenAdapterFunc)(char* name);
typedef HBA_STATUS (*ZVRFC_GetAdapterAttributes2Func)(HBA_HANDLE handle, ZVRFC_ADAPTERATTRIBUTES2* attributes);
typedef void (*ZVRFC_CloseAdapterFunc)(HBA_HANDLE handle);
typedef HBA_STATUS (*ZVRFC_FreeLibraryFunc)(void);

}  // extern "C"

// A layout slip stops the build here instead of letting a library write fields at the wrong
// offsets or past the end of a caller's block.
static_assert(sizeof(HBA_WWN) == 8, "HBA_WWN layout");
static_assert(sizeof(HBA_ADAPTERATTRIBUTES) == 2192, "HBA_ADAPTERATTRIBUTES layout");
static_assert(offsetof(HBA_ADAPTERATTRIBUTES, NodeWWN) == 640, "HBA_ADAPTERATTRIBUTES layout");
static_assert(offsetof(HBA_ADAPTERATTRIBUTES, VendorSpecificID) == 1928, "HBA_ADAPTERATTRIBUTES layout");
static_assert(offsetof(HBA_ADAPTERATTRIBUTES, DriverName) == 1936, "HBA_ADAPTERATTRIBUTES layout");
static_assert(sizeof(HBA_PORTATTRIBUTES) == 632, "HBA_PORTATTRIBUTES layout");
static_assert(offsetof(HBA_PORTATTRIBUTES, PortSymbolicName) == 96, "HBA_PORTATTRIBUTES layout");
static_assert(offsetof(HBA_PORTATTRIBUTES, FabricName) == 620, "HBA_PORTATTRIBUTES layout");
static_assert(sizeof(HBA_PORTSTATISTICS) == 15 * 8, "HBA_PORTSTATISTICS layout");
// This catches an added or dropped entry, but not two entries swapped, since function pointers
// have the same size on the platforms this targets.
static_assert(sizeof(HBA_ENTRYPOINTS) == 24 * sizeof(void*), "HBA_ENTRYPOINTS has 24 entries");
static_assert(offsetof(ZVRFC_ADAPTERATTRIBUTES2, SubsystemId) == 2192, "ZVRFC_ADAPTERATTRIBUTES2 layout");
static_assert(offsetof(ZVRFC_ADAPTERATTRIBUTES2, PciBus) == 2196, "ZVRFC_ADAPTERATTRIBUTES2 layout");
static_assert(offsetof(ZVRFC_ADAPTERATTRIBUTES2, PciFunction) == 2197, "ZVRFC_ADAPTERATTRIBUTES2 layout");
static_assert(offsetof(ZVRFC_ADAPTERATTRIBUTES2, PciDomain) == 2198, "ZVRFC_ADAPTERATTRIBUTES2 layout");
static_assert(sizeof(ZVRFC_ADAPTERATTRIBUTES2) == 2200, "ZVRFC_ADAPTERATTRIBUTES2 layout");
