/* The RAS service table that orvik-ras publishes in SMM, for SMM code that calls it.
 *
 * Locate it with the SMM system table's SmmLocateProtocol and RAS_SERVICE_PROTOCOL_GUID; the
 * interface is a RAS_SERVICE_TABLE. The table never changes after the driver's entry point
 * returns. Every slot runs in SMM on the calling processor and takes no lock: call it from one
 * SMI handler at a time, as SMM does. Each slot's contract is the comment above its type.
 *
 * C11 or C++, freestanding: only <stdint.h> and <stddef.h>. The names are this header's own
 * (RAS_ and ORVIK_RAS_ prefixes), so it sits beside a firmware kit's base types; statuses have
 * the UEFI values, and a RAS_GUID has the layout of an EFI_GUID. The driver is built from this
 * header, so the layout below is the driver's own.
 */
#ifndef ORVIK_RAS_RAS_SERVICES_H
#define ORVIK_RAS_RAS_SERVICES_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
#define ORVIK_RAS_STATIC_ASSERT(c, m) static_assert(c, m)
#else
#define ORVIK_RAS_STATIC_ASSERT(c, m) _Static_assert(c, m)
#endif

/* Every slot uses the firmware calling convention of x86-64 (the Microsoft one), also when the
 * caller is built for another ABI. */
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define ORVIK_RAS_EFIAPI __attribute__((ms_abi))
#else
#define ORVIK_RAS_EFIAPI
#endif

/* ---- statuses: the UEFI values ---------------------------------------------------------- */
typedef uint64_t RAS_STATUS;
#define RAS_STATUS_ERROR_BIT 0x8000000000000000ULL
#define RAS_STATUS_IS_ERROR(Status) (((Status) & RAS_STATUS_ERROR_BIT) != 0)
#define RAS_STATUS_SUCCESS ((RAS_STATUS)0)
#define RAS_STATUS_INVALID_PARAMETER ((RAS_STATUS)(RAS_STATUS_ERROR_BIT | 2))
#define RAS_STATUS_UNSUPPORTED ((RAS_STATUS)(RAS_STATUS_ERROR_BIT | 3))
#define RAS_STATUS_BAD_BUFFER_SIZE ((RAS_STATUS)(RAS_STATUS_ERROR_BIT | 4))
#define RAS_STATUS_BUFFER_TOO_SMALL ((RAS_STATUS)(RAS_STATUS_ERROR_BIT | 5))
#define RAS_STATUS_OUT_OF_RESOURCES ((RAS_STATUS)(RAS_STATUS_ERROR_BIT | 9))
#define RAS_STATUS_NOT_FOUND ((RAS_STATUS)(RAS_STATUS_ERROR_BIT | 14))
#define RAS_STATUS_PROTOCOL_ERROR ((RAS_STATUS)(RAS_STATUS_ERROR_BIT | 24))

/* ---- GUIDs ------------------------------------------------------------------------------- */
typedef struct {
  uint32_t Data1;
  uint16_t Data2;
  uint16_t Data3;
  uint8_t Data4[8];
} RAS_GUID;
ORVIK_RAS_STATIC_ASSERT(sizeof(RAS_GUID) == 16, "the layout of an EFI_GUID");

/* The SMM protocol whose interface is the RAS_SERVICE_TABLE (an initialiser, as firmware kits
 * spell GUIDs: `static EFI_GUID Guid = RAS_SERVICE_PROTOCOL_GUID;`). */
#define RAS_SERVICE_PROTOCOL_GUID \
  {0x6D7E4A32, 0x9A73, 0x46BA, {0x94, 0xA1, 0x5F, 0x2F, 0x25, 0xEF, 0x3E, 0x29}}
/* The name of the driver's firmware file (orvik-ras.ffs) in a firmware volume. */
#define ORVIK_RAS_FILE_GUID \
  {0xF6BA9C24, 0x7FD9, 0x4C06, {0xB2, 0xE7, 0xA4, 0x49, 0x84, 0x51, 0xC6, 0x83}}

/* ---- values the slots take and give ------------------------------------------------------ */
/* A node is one memory controller: node = socket * 2 + controller, 0..7; sockets are 0..3,
 * node-local channels 0..3, DIMM slots 0..2, ranks within a DIMM 0..3, logical ranks of a
 * channel 0..7. */
#define RAS_MAX_NODE_COUNT 8
#define RAS_MAX_SOCKET_COUNT 4
/* The channel argument of the CSR slots for a register of the node or socket as a whole. */
#define RAS_CSR_LEVEL_ALL ((uint8_t)0xFF)
/* Fields a translation did not reach read as all ones. */
#define RAS_INVALID_U8 ((uint8_t)0xFF)
#define RAS_INVALID_U32 ((uint32_t)0xFFFFFFFFu)
#define RAS_INVALID_ADDRESS ((uint64_t)0xFFFFFFFFFFFFFFFFULL)
/* The Mode argument of RequestDeviceTag and CheckRankErrorOverflow. */
#define RAS_MODE_TAG 0
#define RAS_MODE_QUERY_ONLY 1

/* The topology snapshot word 0 points to (19061 bytes, packed; the driver's own record). */
typedef struct RAS_HOST_INFO RAS_HOST_INFO;

/* ---- the slots ---------------------------------------------------------------------------- */

/* Slot 20: the platform CSR-access service's GetCsrInfo answer for (Node, Channel, CsrAddress),
 * handed back unchanged (a size of 4 is asked for). Node is not converted or checked. */
typedef uint64_t(ORVIK_RAS_EFIAPI *RAS_GET_CSR_ADDRESS)(uint8_t Node, uint8_t Channel,
                                                        uint32_t CsrAddress);

/* Slot 22: reads a CSR. CsrAddress is box type [31:24], function [19:16], size [15:12], offset
 * [11:0]. For boxes 0x0B..0x0D (memory controller) Target is a node; for every other box it is
 * a socket, and the socket's first controller is asked. Channel is a node-local channel or
 * RAS_CSR_LEVEL_ALL. Returns the register's low 32 bits; a failed read is not detectable, and
 * numbers are not checked: pass only what the snapshot shows enabled. */
typedef uint32_t(ORVIK_RAS_EFIAPI *RAS_READ_CSR)(uint8_t Target, uint8_t Channel,
                                                 uint32_t CsrAddress);

/* Slot 23: writes a CSR, routed as slot 22. Returns the CSR-access service's status unchanged.
 * Side effect: the register, and whatever the hardware does on that write. */
typedef RAS_STATUS(ORVIK_RAS_EFIAPI *RAS_WRITE_CSR)(uint8_t Target, uint8_t Channel,
                                                    uint32_t CsrAddress, uint32_t Value);

/* Slot 24: reserved; does nothing and returns RAS_STATUS_SUCCESS. */
typedef RAS_STATUS(ORVIK_RAS_EFIAPI *RAS_RESERVED_SERVICE_24)(uint8_t Node, uint32_t Value);

/* Slot 25: reserved; does nothing. */
typedef void(ORVIK_RAS_EFIAPI *RAS_RESERVED_SERVICE_25)(uint8_t Node, uint32_t Value1,
                                                        uint32_t Value2);

/* Slots 26 (IsNodeEnabled) and 31 (GetNodeEnabled), the same service: stores the node's
 * Enabled byte of the snapshot (0 for a disabled node) in *Enabled and returns
 * RAS_STATUS_SUCCESS. RAS_STATUS_INVALID_PARAMETER, *Enabled untouched, for a node above 7 or
 * a null Enabled. No side effect. */
typedef RAS_STATUS(ORVIK_RAS_EFIAPI *RAS_NODE_QUERY)(uint8_t Node, uint8_t *Enabled);

/* Slots 28, 29, 30, 46 and 47 take one node or socket:
 * - 28 ReservedService28: does nothing, RAS_STATUS_SUCCESS.
 * - 30 SuspendMaintenanceEngine(Node): when the node's maintenance engine runs, saves its
 *   control word and position and stops it; a stopped engine saves nothing (the last saved
 *   state stays). Nodes 0..3 have an engine; any other or disabled node is left alone.
 *   Always RAS_STATUS_SUCCESS.
 * - 29 ResumeMaintenanceEngine(Node): writes the saved position, then the saved control word,
 *   which restarts the engine where it was suspended. Same nodes; always RAS_STATUS_SUCCESS.
 * - 46 OverrideSocketCsrPair(Socket): saves CSRs 0x01004040 and 0x01004044 of the socket and
 *   writes 0x33333330 and 0x00333333 to them. One saved pair for the whole system: while it is
 *   saved another override (of any socket) changes nothing. RAS_STATUS_SUCCESS;
 *   RAS_STATUS_INVALID_PARAMETER for a socket above 3.
 * - 47 RestoreSocketCsrPair(Socket): writes the saved pair back to the given socket (give the
 *   one overridden) and forgets it; without a saved pair changes nothing. Statuses as 46. */
typedef RAS_STATUS(ORVIK_RAS_EFIAPI *RAS_NODE_SERVICE)(uint8_t Node);

/* Slot 35 TranslateSystemAddress: the DIMM location of a system address (bits [5:0] ignored),
 * read from the memory decoder registers at the time of the call; nothing is cached. Every
 * pointer must be valid: RAS_STATUS_INVALID_PARAMETER, nothing written, if one is null.
 * Otherwise all ten outputs are written on every return; fields of stages that did not
 * complete hold RAS_INVALID_U8 / RAS_INVALID_U32. BankGroup and ChipId are RAS_INVALID_U8 on
 * a node whose DRAM is not DDR4. Returns RAS_STATUS_SUCCESS; RAS_STATUS_INVALID_PARAMETER
 * when no decoder rule covers the address, the DIMM is absent or the bit map fails;
 * RAS_STATUS_UNSUPPORTED for a DIMM of 12 row bits, or 13 row bits with 11 column bits.
 * No side effect. */
typedef RAS_STATUS(ORVIK_RAS_EFIAPI *RAS_TRANSLATE_SYSTEM_ADDRESS)(
    uint64_t SystemAddress, uint8_t *Socket, uint8_t *McIndex, uint8_t *Channel, uint8_t *Dimm,
    uint8_t *Rank, uint32_t *Row, uint32_t *Column, uint8_t *Bank, uint8_t *BankGroup,
    uint8_t *ChipId);

/* Slot 36 TranslateDimmAddress: the system address of a DIMM location (pass RAS_INVALID_U8 as
 * BankGroup and ChipId on a non-DDR4 node). The result is checked by translating it forward
 * again. RAS_STATUS_SUCCESS with the address (bits [5:0] clear); RAS_STATUS_INVALID_PARAMETER
 * for a null SystemAddress (nothing written), a location outside the topology, an absent DIMM,
 * no decoder rule or interleave slot (*SystemAddress = RAS_INVALID_ADDRESS), or a candidate
 * the forward translation does not map back to the same location (the candidate is still
 * stored); RAS_STATUS_UNSUPPORTED for the DIMM geometries slot 35 refuses. No side effect. */
typedef RAS_STATUS(ORVIK_RAS_EFIAPI *RAS_TRANSLATE_DIMM_ADDRESS)(
    uint8_t Socket, uint8_t McIndex, uint8_t Channel, uint8_t Dimm, uint8_t Rank, uint32_t Row,
    uint32_t Column, uint8_t Bank, uint8_t BankGroup, uint8_t ChipId, uint64_t *SystemAddress);

/* Slot 40 InitTagEligibility: marks which ranks of nodes 0..3 may receive a device tag
 * (present, enabled, tagging on). The driver calls it at start-up; a later call blocks ranks
 * that stopped qualifying and never unblocks a tagged rank. Always RAS_STATUS_SUCCESS. */
typedef RAS_STATUS(ORVIK_RAS_EFIAPI *RAS_INIT_TAG_ELIGIBILITY)(void);

/* Slots 41 and 42 take (Node, Mode, out flag):
 * - 41 RequestDeviceTag(Node, Mode, *Tagged): with RAS_MODE_TAG finds the first eligible rank
 *   of the node whose error counter overflowed, clears its overflow and counter, records the
 *   failed device (slot 45), and enables the rank's DEVICE_TAG (from an even channel of a
 *   lockstep pair, the partner's too); *Tagged = 1 when a tag was written, else 0. A rank
 *   already tagged is not probed. Nodes 4..7 are never tagged: the first overflow there is
 *   taken (status, counter, pending bit) and *Tagged = 0. With RAS_MODE_QUERY_ONLY, or on a
 *   disabled node or one with device tagging off, *Tagged = 0 and nothing is touched.
 *   RAS_STATUS_SUCCESS; RAS_STATUS_UNSUPPORTED (nothing written) for another Mode;
 *   RAS_STATUS_INVALID_PARAMETER for a node above 7 or a null Tagged.
 * - 42 CheckRankErrorOverflow(Node, Mode, *Found): with any Mode but RAS_MODE_QUERY_ONLY,
 *   clears the first overflowed rank of the node (overflow bit, counter re-armed, socket
 *   signal acknowledged, failed device recorded) and sets *Found = 1; one rank per call.
 *   *Found = 0 when none, with RAS_MODE_QUERY_ONLY or on a disabled node. RAS_STATUS_SUCCESS;
 *   RAS_STATUS_INVALID_PARAMETER for a node above 7 or a null Found. */
typedef RAS_STATUS(ORVIK_RAS_EFIAPI *RAS_NODE_MODE_QUERY)(uint8_t Node, uint32_t Mode,
                                                          uint8_t *Result);

/* Slots 43 and 44 fill a node mask (bit n for node n); a null NodeMask does nothing:
 * - 43 ScanErrorOverflow: the nodes of sockets whose error signal is raised and enabled and
 *   that have an overflowed rank; marks them as waiting for a device tag and acknowledges each
 *   such socket's signal. Overflow bits and counters are left for slots 41 and 42.
 * - 44 GetOverflowNodeMask: the driver's overflow node mask; no side effect. */
typedef void(ORVIK_RAS_EFIAPI *RAS_NODE_MASK_QUERY)(uint32_t *NodeMask);

/* Slot 45 GetLastFailedDevice: the channel (moved to the lockstep partner when the device lies
 * there), DIMM and rank within the DIMM of the node's last overflow found by slots 41 or 42
 * (zero before any). Null outputs are skipped; a node above 7 writes nothing. No side
 * effect. */
typedef void(ORVIK_RAS_EFIAPI *RAS_GET_LAST_FAILED_DEVICE)(uint8_t Node, uint8_t *Channel,
                                                           uint8_t *Dimm, uint8_t *Rank);

/* ---- the table: 51 eight-byte words, services at fixed positions, unused words zero -------- */
typedef struct {
  RAS_HOST_INFO *HostInfo;                              /* word 0 */
  uint64_t Reserved1[16];                               /* words 1-16 */
  uint32_t ServiceParameter;                            /* word 17, low half: a platform value */
  uint32_t Reserved17High;                              /* word 17, high half */
  uint64_t Reserved18[2];                               /* words 18-19 */
  RAS_GET_CSR_ADDRESS GetCsrAddress;                    /* word 20 */
  uint64_t Reserved21;                                  /* word 21 */
  RAS_READ_CSR RasReadCsr;                              /* word 22 */
  RAS_WRITE_CSR RasWriteCsr;                            /* word 23 */
  RAS_RESERVED_SERVICE_24 ReservedService24;            /* word 24 */
  RAS_RESERVED_SERVICE_25 ReservedService25;            /* word 25 */
  RAS_NODE_QUERY IsNodeEnabled;                         /* word 26 */
  uint64_t Reserved27;                                  /* word 27 */
  RAS_NODE_SERVICE ReservedService28;                   /* word 28 */
  RAS_NODE_SERVICE ResumeMaintenanceEngine;             /* word 29 */
  RAS_NODE_SERVICE SuspendMaintenanceEngine;            /* word 30 */
  RAS_NODE_QUERY GetNodeEnabled;                        /* word 31 */
  uint64_t Reserved32[3];                               /* words 32-34 */
  RAS_TRANSLATE_SYSTEM_ADDRESS TranslateSystemAddress;  /* word 35 */
  RAS_TRANSLATE_DIMM_ADDRESS TranslateDimmAddress;      /* word 36 */
  uint64_t Reserved37[3];                               /* words 37-39 */
  RAS_INIT_TAG_ELIGIBILITY InitTagEligibility;          /* word 40 */
  RAS_NODE_MODE_QUERY RequestDeviceTag;                 /* word 41 */
  RAS_NODE_MODE_QUERY CheckRankErrorOverflow;           /* word 42 */
  RAS_NODE_MASK_QUERY ScanErrorOverflow;                /* word 43 */
  RAS_NODE_MASK_QUERY GetOverflowNodeMask;              /* word 44 */
  RAS_GET_LAST_FAILED_DEVICE GetLastFailedDevice;       /* word 45 */
  RAS_NODE_SERVICE OverrideSocketCsrPair;               /* word 46 */
  RAS_NODE_SERVICE RestoreSocketCsrPair;                /* word 47 */
  uint64_t Reserved48[3];                               /* words 48-50 */
} RAS_SERVICE_TABLE;

/* The word a field sits at. */
#define RAS_SERVICE_WORD(Field) (offsetof(RAS_SERVICE_TABLE, Field) / 8)

ORVIK_RAS_STATIC_ASSERT(sizeof(void *) == 8, "the table is laid out for x86-64");
ORVIK_RAS_STATIC_ASSERT(sizeof(RAS_SERVICE_TABLE) == 408, "51 words");
ORVIK_RAS_STATIC_ASSERT(offsetof(RAS_SERVICE_TABLE, HostInfo) == 0, "word 0");
ORVIK_RAS_STATIC_ASSERT(offsetof(RAS_SERVICE_TABLE, ServiceParameter) == 136, "word 17");
ORVIK_RAS_STATIC_ASSERT(offsetof(RAS_SERVICE_TABLE, GetCsrAddress) == 160, "word 20");
ORVIK_RAS_STATIC_ASSERT(offsetof(RAS_SERVICE_TABLE, RasReadCsr) == 176, "word 22");
ORVIK_RAS_STATIC_ASSERT(offsetof(RAS_SERVICE_TABLE, RasWriteCsr) == 184, "word 23");
ORVIK_RAS_STATIC_ASSERT(offsetof(RAS_SERVICE_TABLE, ReservedService24) == 192, "word 24");
ORVIK_RAS_STATIC_ASSERT(offsetof(RAS_SERVICE_TABLE, ReservedService25) == 200, "word 25");
ORVIK_RAS_STATIC_ASSERT(offsetof(RAS_SERVICE_TABLE, IsNodeEnabled) == 208, "word 26");
ORVIK_RAS_STATIC_ASSERT(offsetof(RAS_SERVICE_TABLE, ReservedService28) == 224, "word 28");
ORVIK_RAS_STATIC_ASSERT(offsetof(RAS_SERVICE_TABLE, ResumeMaintenanceEngine) == 232, "word 29");
ORVIK_RAS_STATIC_ASSERT(offsetof(RAS_SERVICE_TABLE, SuspendMaintenanceEngine) == 240, "word 30");
ORVIK_RAS_STATIC_ASSERT(offsetof(RAS_SERVICE_TABLE, GetNodeEnabled) == 248, "word 31");
ORVIK_RAS_STATIC_ASSERT(offsetof(RAS_SERVICE_TABLE, TranslateSystemAddress) == 280, "word 35");
ORVIK_RAS_STATIC_ASSERT(offsetof(RAS_SERVICE_TABLE, TranslateDimmAddress) == 288, "word 36");
ORVIK_RAS_STATIC_ASSERT(offsetof(RAS_SERVICE_TABLE, InitTagEligibility) == 320, "word 40");
ORVIK_RAS_STATIC_ASSERT(offsetof(RAS_SERVICE_TABLE, RequestDeviceTag) == 328, "word 41");
ORVIK_RAS_STATIC_ASSERT(offsetof(RAS_SERVICE_TABLE, CheckRankErrorOverflow) == 336, "word 42");
ORVIK_RAS_STATIC_ASSERT(offsetof(RAS_SERVICE_TABLE, ScanErrorOverflow) == 344, "word 43");
ORVIK_RAS_STATIC_ASSERT(offsetof(RAS_SERVICE_TABLE, GetOverflowNodeMask) == 352, "word 44");
ORVIK_RAS_STATIC_ASSERT(offsetof(RAS_SERVICE_TABLE, GetLastFailedDevice) == 360, "word 45");
ORVIK_RAS_STATIC_ASSERT(offsetof(RAS_SERVICE_TABLE, OverrideSocketCsrPair) == 368, "word 46");
ORVIK_RAS_STATIC_ASSERT(offsetof(RAS_SERVICE_TABLE, RestoreSocketCsrPair) == 376, "word 47");

#endif /* ORVIK_RAS_RAS_SERVICES_H */
