// Collecting the report's records from a booted platform. Each function reads (or, where it
// says so, drives) the emulator and returns a plain record of tools/report/ReportData.h.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "driver/core/ServiceTable.h"
#include "emulator/Emulator.h"
#include "tools/report/ReportData.h"

namespace orvik::tool::report {

// The address map memory initialisation programmed, the hole below 4 GB as a range of its own.
AddressBand CollectAddressBand(const emu::PlatformModel &Model);

// The first Bytes of every range (not the hole), one 64-byte line at a time, through the
// driver's forward translation (service slot 35).
std::vector<InterleaveStrip> CollectStrips(RAS_SERVICE_TABLE &Table, const AddressBand &Band, uint64_t Bytes);

// Every present logical rank of every enabled channel, as the registers hold it now.
std::vector<RankState> CollectRanks(emu::Emulator &Emu);

// Drives the maintenance engines: starts those the platform left stopped (as boot firmware
// starts its patrol), then raises engine-done SMIs until every engine is back at the position
// and pass it started from, or MaxSmis.
PatrolWalk WalkPatrol(emu::Emulator &Emu, unsigned MaxSmis = 480);

// Enters S3 and compares the saved memory configuration before and after the refresh.
SavedConfig EnterS3AndCompare(emu::Emulator &Emu);

}  // namespace orvik::tool::report
