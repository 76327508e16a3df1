#include "emulator/host/ServiceWordName.h"

#include <orvik-ras/RasServices.h>

namespace orvik::emu {

const char *ServiceWordName(size_t word) {
  switch (word) {
    case RAS_SERVICE_WORD(HostInfo): return "HostInfo";
    case RAS_SERVICE_WORD(ServiceParameter): return "ServiceParameter";
    case RAS_SERVICE_WORD(GetCsrAddress): return "GetCsrAddress";
    case RAS_SERVICE_WORD(RasReadCsr): return "RasReadCsr";
    case RAS_SERVICE_WORD(RasWriteCsr): return "RasWriteCsr";
    case RAS_SERVICE_WORD(ReservedService24): return "ReservedService24";
    case RAS_SERVICE_WORD(ReservedService25): return "ReservedService25";
    case RAS_SERVICE_WORD(IsNodeEnabled): return "IsNodeEnabled";
    case RAS_SERVICE_WORD(ReservedService28): return "ReservedService28";
    case RAS_SERVICE_WORD(ResumeMaintenanceEngine): return "ResumeMaintenanceEngine";
    case RAS_SERVICE_WORD(SuspendMaintenanceEngine): return "SuspendMaintenanceEngine";
    case RAS_SERVICE_WORD(GetNodeEnabled): return "GetNodeEnabled";
    case RAS_SERVICE_WORD(TranslateSystemAddress): return "TranslateSystemAddress";
    case RAS_SERVICE_WORD(TranslateDimmAddress): return "TranslateDimmAddress";
    case RAS_SERVICE_WORD(InitTagEligibility): return "InitTagEligibility";
    case RAS_SERVICE_WORD(RequestDeviceTag): return "RequestDeviceTag";
    case RAS_SERVICE_WORD(CheckRankErrorOverflow): return "CheckRankErrorOverflow";
    case RAS_SERVICE_WORD(ScanErrorOverflow): return "ScanErrorOverflow";
    case RAS_SERVICE_WORD(GetOverflowNodeMask): return "GetOverflowNodeMask";
    case RAS_SERVICE_WORD(GetLastFailedDevice): return "GetLastFailedDevice";
    case RAS_SERVICE_WORD(OverrideSocketCsrPair): return "OverrideSocketCsrPair";
    case RAS_SERVICE_WORD(RestoreSocketCsrPair): return "RestoreSocketCsrPair";
    default: return "";
  }
}

}  // namespace orvik::emu
